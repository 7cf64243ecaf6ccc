#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <optional>

#include "journal/TestSupport.h"
#include "mqtt_gateway/Options.h"

using namespace mqtt_gateway;

TEST(BrokerUrl, AcceptedFormsGiveHostPortAndTls) {
    struct Case {
        const char* url;
        bool tls;
        const char* host;
        int port;
        const char* text;
    };
    const Case cases[] = {
        {"mqtt://broker", false, "broker", 1883, "mqtt://broker:1883"},
        {"mqtt://broker:1884", false, "broker", 1884, "mqtt://broker:1884"},
        {"mqtts://broker.example.org", true, "broker.example.org", 8883,
         "mqtts://broker.example.org:8883"},
        {"mqtts://10.0.0.5:18883/", true, "10.0.0.5", 18883, "mqtts://10.0.0.5:18883"},
        {"mqtt://[::1]:1999", false, "::1", 1999, "mqtt://[::1]:1999"},
        {"mqtt://[fe80::1]", false, "fe80::1", 1883, "mqtt://[fe80::1]:1883"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        const BrokerUrl url = parseBrokerUrl(c.url);
        EXPECT_EQ(url.tls, c.tls);
        EXPECT_EQ(url.host, c.host);
        EXPECT_EQ(url.port, c.port);
        EXPECT_EQ(url.text(), c.text);
    }
}

TEST(BrokerUrl, RejectedFormsSayWhy) {
    struct Case {
        const char* url;
        const char* reason;
    };
    const Case cases[] = {
        {"tcp://broker:1883", "mqtt://"},
        {"broker:1883", "mqtt://"},
        {"mqtt://", "нет узла"},
        {"mqtt://:1883", "нет узла"},
        {"mqtt://broker:0", "порт"},
        {"mqtt://broker:65536", "порт"},
        {"mqtt://broker:18a3", "порт"},
        {"mqtt://broker:", "порт"},
        {"mqtt://user:secret@broker", "имя и пароль"},
        {"mqtt://broker/kestrava", "только узел"},
        {"mqtt://[::1", "IPv6"},
        {"mqtt://[::1]1883", "неверный адрес"},
        // Whatever else is wrong, the user part of the URL is never shown.
        {"mqtts://north:secret@host:port", "mqtts://…@host:port"},
        {"mqtt://north:secret@host/x", "mqtt://…@host/x"},
        {"http://north:secret@host", "http://…@host"},
        {"north:secret@host", "…@host"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        try {
            parseBrokerUrl(c.url);
            ADD_FAILURE() << "accepted";
        } catch (const OptionsError& e) {
            EXPECT_NE(std::string(e.what()).find(c.reason), std::string::npos) << e.what();
            EXPECT_EQ(std::string(e.what()).find("secret"), std::string::npos) << e.what();
            EXPECT_EQ(std::string(e.what()).find("north"), std::string::npos) << e.what();
        }
    }
}

TEST(SiteName, OnlyLettersDigitsDashAndUnderscoreAndTheHostNameIsSanitised) {
    EXPECT_TRUE(isValidSiteName("building-7_east"));
    for (const char* bad : {"", "a/b", "a+b", "a#", "два", "a b", "a.b"}) {
        EXPECT_FALSE(isValidSiteName(bad)) << bad;
    }
    EXPECT_EQ(siteFromHostName("post-1.example.org"), "post-1_example_org");
    EXPECT_EQ(siteFromHostName(""), "kestrava");
    EXPECT_TRUE(isValidSiteName(siteFromHostName("a+b/c#d e")));
}

TEST(GatewaySettings, PasswordComesFromTheFileBeforeTheEnvironment) {
    journal::testing::TempDir dir;
    const std::string file = dir.file("password");
    std::ofstream(file) << "s3cret\n";

    GatewaySettings s;
    s.url = "mqtt://127.0.0.1";
    s.user = "monitor";
    s.passwordFile = file;
    GatewayOptions o = makeOptions(s, "post.example", std::string("from-env"));
    EXPECT_EQ(o.password, "s3cret");
    EXPECT_EQ(o.site, "post_example");

    s.passwordFile.clear();
    s.site = "north";
    o = makeOptions(s, "post.example", std::string("from-env"));
    EXPECT_EQ(o.password, "from-env");
    EXPECT_EQ(o.site, "north");

    o = makeOptions(s, "post.example", std::nullopt);
    EXPECT_EQ(o.password, "");
}

TEST(GatewaySettings, InconsistentSettingsAreRefusedWithoutShowingThePassword) {
    journal::testing::TempDir dir;
    const std::string ca = dir.file("ca.pem");
    std::ofstream(ca) << "x";
    struct Case {
        const char* name;
        GatewaySettings settings;
        std::optional<std::string> environment;
        const char* reason;
    };
    const Case cases[] = {
        {"password without a user", {"mqtt://h", "", "", "", "", false}, "hunter2", "без имени"},
        {"bad site",
         {"mqtt://h", "a/b", "", "", "", false},
         std::nullopt,
         "только латинские буквы"},
        {"site in Cyrillic", {"mqtt://h", "север", "", "", "", false}, std::nullopt, "(a-z, A-Z)"},
        {"password file is a folder",
         {"mqtt://h", "", "u", dir.path(), "", false},
         std::nullopt,
         "это папка"},
        {"missing password file",
         {"mqtt://h", "", "u", dir.file("none"), "", false},
         std::nullopt,
         "файл пароля"},
        {"CA for plain mqtt", {"mqtt://h", "", "", "", ca, false}, std::nullopt, "mqtts://"},
        {"missing CA",
         {"mqtts://h", "", "", "", dir.file("none.pem"), false},
         std::nullopt,
         "сертификат CA"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            makeOptions(c.settings, "host", c.environment);
            ADD_FAILURE() << "accepted";
        } catch (const OptionsError& e) {
            const std::string what = e.what();
            EXPECT_NE(what.find(c.reason), std::string::npos) << what;
            EXPECT_EQ(what.find("hunter2"), std::string::npos) << what;
        }
    }
}

// Read once and gone: a program the monitor starts does not inherit the password.
TEST(GatewaySettings, ThePasswordVariableLeavesTheEnvironmentOnceRead) {
    ::setenv("KESTRAVA_MQTT_PASSWORD", "hunter2", 1);
    GatewaySettings s;
    s.url = "mqtt://127.0.0.1";
    s.user = "monitor";
    s.site = "north";
    const GatewayOptions o = makeOptions(s);
    EXPECT_EQ(o.password, "hunter2");
    EXPECT_EQ(std::getenv("KESTRAVA_MQTT_PASSWORD"), nullptr);
}

// A FIFO or a device as password file would block the read until something wrote to it: the
// start, or the window's options dialog, would hang. Both are refused at once.
TEST(GatewaySettings, AFifoAsPasswordFileIsRefusedWithoutWaiting) {
    journal::testing::TempDir dir;
    const std::string fifo = dir.file("password");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    GatewaySettings s;
    s.url = "mqtt://127.0.0.1";
    s.user = "monitor";
    s.passwordFile = fifo;
    auto check = std::async(std::launch::async, [&] { return settingsProblem(s); });
    if (check.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
        // Let the hung read end, so that the test fails rather than hangs.
        const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
        if (writer >= 0) {
            ::close(writer);
        }
        FAIL() << "the check waited on the FIFO";
    }
    EXPECT_EQ(check.get(), "password_file_unreadable:" + fifo);
    EXPECT_EQ(unreadableFile(fifo), "not_a_file");
    EXPECT_EQ(unreadableFile(dir.path()), "is_a_directory");
    EXPECT_EQ(unreadableFile(dir.file("none")), "no_such_file");
}

// The check the window makes before it saves: the settings' reason in both languages.
TEST(GatewaySettings, TheProblemIsACodeWordedInBothLanguages) {
    journal::testing::TempDir dir;
    struct Case {
        GatewaySettings settings;
        std::optional<std::string> reason;
    };
    const Case cases[] = {
        {{"mqtt://h", "north", "", "", "", false}, std::nullopt},
        {{"tcp://h", "", "", "", "", false}, "broker_url_scheme:tcp://h"},
        {{"mqtt://h", "a/b", "", "", "", false}, "bad_site_name:a/b"},
        {{"mqtt://h", "", "u", dir.path(), "", false}, "password_file_is_folder:" + dir.path()},
        {{"mqtts://h", "", "", "", dir.file("none.pem"), false},
         "ca_unreadable:" + dir.file("none.pem")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.settings.url + " " + c.settings.site);
        const std::optional<std::string> problem = settingsProblem(c.settings);
        EXPECT_EQ(problem, c.reason);
        if (problem) {
            const auto english = journal::renderReason(*problem, journal::Language::English);
            ASSERT_TRUE(english);
            EXPECT_EQ(english->find_first_of("\xD0\xD1"), std::string::npos) << *english;
        }
    }
}
