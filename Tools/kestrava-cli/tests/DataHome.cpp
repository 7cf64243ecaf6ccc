#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

// Every monitor these tests start journals by default into the user's data folder: here it is a
// folder of the test run's own, set before any thread starts, so that no run writes into the
// journal of the user who runs the tests.
namespace {

class DataHome : public ::testing::Environment {
public:
    void SetUp() override {
        char name[] = "/tmp/kestrava-cli-data-XXXXXX";
        ASSERT_NE(::mkdtemp(name), nullptr);
        folder = name;
        ::setenv("XDG_DATA_HOME", folder.c_str(), 1);
    }
    void TearDown() override {
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }

private:
    std::string folder;
};

[[maybe_unused]] ::testing::Environment* const dataHome =
    ::testing::AddGlobalTestEnvironment(new DataHome);

}  // namespace
