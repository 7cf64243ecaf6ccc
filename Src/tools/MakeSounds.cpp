// Writes the alarm sounds as 16-bit PCM WAV files into the given folder: fire.wav, alarm.wav and
// fault.wav. Each is one period of a pattern that the window plays in a loop, so each ends where
// it can start again. Run at build time; the files are made here, so they are ours to give away
// (CC0 1.0).
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace {

constexpr int kRate = 22050;
constexpr double kPi = 3.14159265358979323846;
constexpr double kLevel = 0.45;   // of full scale: loud, with room left below clipping
constexpr double kRampS = 0.005;  // fades each tone in and out, so it starts without a click

// A part of a pattern: a tone of `hz` (0 is silence) for `seconds`.
struct Part {
    double hz;
    double seconds;
};

std::vector<std::int16_t> render(const std::vector<Part>& pattern) {
    std::vector<std::int16_t> samples;
    for (const Part& part : pattern) {
        const int n = static_cast<int>(part.seconds * kRate);
        const int ramp = static_cast<int>(kRampS * kRate);
        for (int i = 0; i < n; ++i) {
            double v = 0;
            if (part.hz > 0) {
                const double edge = std::min({1.0, double(i) / ramp, double(n - 1 - i) / ramp});
                v = kLevel * edge * std::sin(2 * kPi * part.hz * i / kRate);
            }
            samples.push_back(static_cast<std::int16_t>(std::lround(v * 32767)));
        }
    }
    return samples;
}

void put(std::ofstream& out, std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) {
        out.put(static_cast<char>((value >> (8 * i)) & 0xFF));
    }
}

bool write(const std::string& path, const std::vector<std::int16_t>& samples) {
    std::ofstream out(path, std::ios::binary);
    const std::uint32_t dataBytes = static_cast<std::uint32_t>(samples.size() * 2);
    out.write("RIFF", 4);
    put(out, 36 + dataBytes, 4);
    out.write("WAVEfmt ", 8);
    put(out, 16, 4);         // the size of this chunk
    put(out, 1, 2);          // PCM
    put(out, 1, 2);          // mono
    put(out, kRate, 4);      // samples a second
    put(out, kRate * 2, 4);  // bytes a second
    put(out, 2, 2);          // bytes a frame
    put(out, 16, 2);         // bits a sample
    out.write("data", 4);
    put(out, dataBytes, 4);
    for (std::int16_t s : samples) {
        put(out, static_cast<std::uint16_t>(s), 2);
    }
    return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
        return 2;
    }
    const std::string dir = argv[1];
    // Fire: two tones alternating four times a second, without a pause: nothing else sounds so.
    std::vector<Part> fire;
    for (int i = 0; i < 4; ++i) {
        fire.push_back({960, 0.25});
        fire.push_back({640, 0.25});
    }
    // Alarm: quick beeps of one high tone.
    std::vector<Part> alarm;
    for (int i = 0; i < 4; ++i) {
        alarm.push_back({1100, 0.15});
        alarm.push_back({0, 0.15});
    }
    // Fault: one low beep every two seconds.
    const std::vector<Part> fault = {{520, 0.3}, {0, 1.7}};

    bool ok = write(dir + "/fire.wav", render(fire));
    ok = write(dir + "/alarm.wav", render(alarm)) && ok;
    ok = write(dir + "/fault.wav", render(fault)) && ok;
    if (!ok) {
        std::fprintf(stderr, "%s: cannot write the sounds into %s\n", argv[0], dir.c_str());
        return 1;
    }
    return 0;
}
