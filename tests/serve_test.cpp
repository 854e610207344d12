// Runs framehub-serve and watches its streams with outside RTSP clients:
// sizes, rates, frame counts, authentication and a clean stop on SIGTERM.
#include <gtest/gtest.h>

#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <netinet/in.h>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
typedef std::chrono::steady_clock Clock;

#ifdef FRAMEHUB_UNDER_TSAN
const bool kUnderTsan = true;
#else
const bool kUnderTsan = false;
#endif
#ifdef FRAMEHUB_SERVE_PATH
const char* const kServe = FRAMEHUB_SERVE_PATH;
#else
const char* const kServe = nullptr;
#endif

// A process with its output in a file. The destructor kills it if it still
// runs, so a failing test leaves nothing behind.
class Child {
public:
    Child(const std::vector<std::string>& argv, const fs::path& output, bool server = false)
        : _output(output)
    {
        _pid = fork();
        if (_pid == 0) {
            if (server)
                sanitizerSettings();
            FILE* out = std::freopen(output.c_str(), "w", stdout);
            if (!out || dup2(fileno(stdout), STDERR_FILENO) < 0)
                _exit(127);
            std::vector<char*> args;
            for (const std::string& a : argv)
                args.push_back(const_cast<char*>(a.c_str()));
            args.push_back(nullptr);
            execvp(args[0], args.data());
            _exit(127);
        }
    }

    ~Child()
    {
        if (_status == kRunning && _pid > 0) {
            kill(_pid, SIGKILL);
            waitpid(_pid, nullptr, 0);
        }
    }

    bool running()
    {
        if (_status == kRunning && _pid > 0) {
            int status = 0;
            if (waitpid(_pid, &status, WNOHANG) == _pid)
                _status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        return _status == kRunning && _pid > 0;
    }

    // The exit status, or -1 when it still runs after the bound.
    int wait(std::chrono::milliseconds bound)
    {
        const auto end = Clock::now() + bound;
        while (running() && Clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return running() ? -1 : _status;
    }

    void signal(int number)
    {
        if (running())
            kill(_pid, number);
    }

    std::string output() const
    {
        std::ifstream in(_output);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

private:
    // GLib allocates in its library constructor and never frees. Under
    // AddressSanitizer the server unwinds allocations fully, so that the
    // suppression can name that constructor instead of all of GLib.
    static void sanitizerSettings()
    {
#ifdef FRAMEHUB_LSAN_SUPPRESSIONS
        auto append = [](const char* name, const std::string& more) {
            const char* current = std::getenv(name);
            setenv(name, ((current && *current ? std::string(current) + ":" : std::string()) + more).c_str(), 1);
        };
        append("ASAN_OPTIONS", "fast_unwind_on_malloc=0:malloc_context_size=10");
        append("LSAN_OPTIONS", "suppressions=" FRAMEHUB_LSAN_SUPPRESSIONS);
#endif
    }

    static const int kRunning = -2;
    pid_t _pid = -1;
    int _status = kRunning;
    fs::path _output;
};

// True when the command exits with 0 within 20 s.
bool succeeds(const std::vector<std::string>& argv, const fs::path& output)
{
    return Child(argv, output).wait(std::chrono::seconds(20)) == 0;
}

sockaddr_in loopback(int port)
{
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    return address;
}

int freePort()
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address = loopback(0);
    socklen_t length = sizeof(address);
    int port = 0;
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0
        && getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    close(fd);
    return port;
}

bool answers(int port)
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address = loopback(port);
    const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
    close(fd);
    return ok;
}

// What a client saw: the decoded size and the time stamp of every frame.
struct Received {
    int width = 0, height = 0;
    std::vector<double> seconds;

    // Frames a second over all but the first two, which may come in a burst.
    double rate() const
    {
        if (seconds.size() < 4)
            return 0.0;
        return (seconds.size() - 3) / (seconds.back() - seconds[2]);
    }
};

// gst-launch -v prints the sink's caps and, with a talkative fakesink, one
// line for each buffer with its time stamp.
Received parseGstLaunch(const std::string& text)
{
    Received r;
    const size_t caps = text.find("fakesink0.GstPad:sink: caps = video/x-raw");
    if (caps != std::string::npos) {
        const size_t w = text.find("width=(int)", caps), h = text.find("height=(int)", caps);
        if (w != std::string::npos && h != std::string::npos) {
            r.width = std::atoi(text.c_str() + w + 11);
            r.height = std::atoi(text.c_str() + h + 12);
        }
    }
    for (size_t at = text.find("pts: "); at != std::string::npos; at = text.find("pts: ", at + 1)) {
        unsigned hours = 0, minutes = 0;
        double seconds = 0;
        if (std::sscanf(text.c_str() + at, "pts: %u:%u:%lf", &hours, &minutes, &seconds) == 3)
            r.seconds.push_back(hours * 3600.0 + minutes * 60.0 + seconds);
    }
    return r;
}

// True when the client's output shows its own end of stream with no error
// or warning before it. Its exit status may still be 1: stopping right after
// it, rtspsrc can cut its PAUSE short with the TEARDOWN that follows and
// report that. A server that closes the session early shows a warning.
bool cleanUntilEos(const std::string& text)
{
    const size_t eos = text.find("Got EOS from element");
    return eos != std::string::npos && text.rfind("ERROR:", eos) == std::string::npos
        && text.rfind("WARNING:", eos) == std::string::npos;
}

// gst-launch in the C locale: its messages are translated, and the checks
// read them.
std::vector<std::string> gstLaunch(std::vector<std::string> arguments)
{
    arguments.insert(arguments.begin(), { "env", "LC_ALL=C", "gst-launch-1.0" });
    return arguments;
}

// ffprobe's CSV lines: time stamp, width, height.
Received parseFfprobe(const std::string& text)
{
    Received r;
    std::istringstream lines(text);
    double t = 0;
    for (std::string line; std::getline(lines, line);)
        if (std::sscanf(line.c_str(), "%lf,%d,%d", &t, &r.width, &r.height) == 3)
            r.seconds.push_back(t);
    return r;
}

struct Stream {
    const char* path;
    int width, height, rate;
};
const Stream kStreams[] = { { "large", 640, 480, 30 }, { "small", 320, 240, 15 } };
const int kFrames = 24;
// ffprobe reads by time: its packets are slices, not frames.
const int kProbeSeconds = 2;
// Of the rate asked for, over the time stamps the server gave; wider when
// a sanitizer slows the server down on a loaded machine.
#if defined(FRAMEHUB_LSAN_SUPPRESSIONS)
const double kRateTolerance = 0.4;
#else
const double kRateTolerance = 0.25;
#endif

class Serve : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override
    {
        scratch = fs::temp_directory_path() / ("framehub-serve-test-" + std::to_string(getpid()) + "-" + GetParam());
        fs::remove_all(scratch);
        fs::create_directories(scratch);
    }
    // Kept after a failure, for the clients' and the server's output.
    void TearDown() override
    {
        if (!HasFailure())
            fs::remove_all(scratch);
    }

    fs::path scratch;
};

// Skips the test, naming why, when framehub-serve can't run here.
#define SKIP_WITHOUT_SERVE()                                                                                           \
    do {                                                                                                               \
        if (kUnderTsan)                                                                                                \
            GTEST_SKIP() << "GLib's and GStreamer's own locking is invisible to ThreadSanitizer (false reports); "     \
                            "framehub-serve is tested in the plain and ASan builds";                                   \
        if (!kServe)                                                                                                   \
            GTEST_SKIP() << "framehub-serve not built: needs libgstrtspserver-1.0-dev (or FRAMEHUB_WITH_RTSP is off)"; \
    } while (0)

TEST_P(Serve, TwoStreamsOfOneCameraReachClientsAndStopOnSigterm)
{
    SKIP_WITHOUT_SERVE();
    auto onPath = [&](const std::string& program) {
        return succeeds({ "sh", "-c", "command -v " + program }, scratch / "which");
    };
    if (!onPath("gst-launch-1.0") || !onPath("gst-inspect-1.0"))
        GTEST_SKIP() << "needs gst-launch-1.0 (gstreamer1.0-tools)";
    const std::string codec = GetParam();
    struct Need {
        std::vector<const char*> anyOf;
        const char* package;
    };
    const std::vector<Need> needs = codec == "h264"
        ? std::vector<Need> { { { "x264enc", "openh264enc" }, "gstreamer1.0-plugins-ugly" },
              { { "avdec_h264", "openh264dec" }, "gstreamer1.0-libav" },
              { { "rtspsrc" }, "gstreamer1.0-plugins-good" } }
        : std::vector<Need> { { { "jpegenc" }, "gstreamer1.0-plugins-good" },
              { { "rtspsrc" }, "gstreamer1.0-plugins-good" } };
    for (const Need& need : needs)
        if (std::none_of(need.anyOf.begin(), need.anyOf.end(), [&](const char* e) {
                return succeeds({ "gst-inspect-1.0", "--exists", e }, scratch / "inspect");
            }))
            GTEST_SKIP() << "needs the GStreamer element " << need.anyOf[0] << " (" << need.package << ")";

    const int port = freePort();
    ASSERT_GT(port, 0);
    {
        std::ofstream(scratch / "password") << "s3cret\n";
    }
    std::vector<std::string> argv = { kServe, "--camera", "front=Simulator2D", "--codec", codec, "--port",
        std::to_string(port), "--user", "viewer", "--password-file", (scratch / "password").string() };
    for (const Stream& s : kStreams) {
        argv.push_back("--stream");
        argv.push_back(std::string(s.path) + "=front:" + std::to_string(s.width) + "x" + std::to_string(s.height) + "@"
            + std::to_string(s.rate));
    }
    Child server(argv, scratch / "server.out", true);
    const auto ready = Clock::now() + std::chrono::seconds(10);
    while (server.running() && !answers(port) && Clock::now() < ready)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_TRUE(answers(port)) << server.output();
    const std::string base = "rtsp://127.0.0.1:" + std::to_string(port) + "/";
    const std::string withLogin = "rtsp://viewer:s3cret@127.0.0.1:" + std::to_string(port) + "/";
    const bool ffprobe = onPath("ffprobe");

    // Every client at once: the streams are independent.
    std::vector<std::unique_ptr<Child>> gst, probes;
    for (const Stream& s : kStreams) {
        gst.emplace_back(
            new Child(gstLaunch({ "-v", "rtspsrc", "location=" + base + s.path, "protocols=tcp", "latency=200",
                          "buffer-mode=none", "user-id=viewer", "user-pw=s3cret", "!", "decodebin", "!", "identity",
                          "eos-after=" + std::to_string(kFrames), "!", "fakesink", "sync=false", "silent=false" }),
                scratch / (std::string("gst-") + s.path)));
        if (ffprobe)
            probes.emplace_back(
                new Child({ "ffprobe", "-v", "error", "-rtsp_transport", "tcp", "-read_intervals",
                              "%+" + std::to_string(kProbeSeconds), "-show_entries",
                              "frame=best_effort_timestamp_time,width,height", "-of", "csv=p=0", withLogin + s.path },
                    scratch / (std::string("ffprobe-") + s.path)));
    }
    Child wrong(gstLaunch({ "rtspsrc", "location=" + base + kStreams[0].path, "protocols=tcp", "user-id=viewer",
                    "user-pw=guess", "!", "fakesink" }),
        scratch / "gst-wrong");
    Child anonymous(gstLaunch({ "rtspsrc", "location=" + base + kStreams[0].path, "protocols=tcp", "!", "fakesink" }),
        scratch / "gst-anonymous");

    for (size_t i = 0; i < gst.size(); ++i) {
        const Stream& s = kStreams[i];
        SCOPED_TRACE(s.path);
        ASSERT_GE(gst[i]->wait(std::chrono::seconds(15)), 0) << gst[i]->output();
        EXPECT_TRUE(cleanUntilEos(gst[i]->output())) << gst[i]->output();
        const Received r = parseGstLaunch(gst[i]->output());
        EXPECT_EQ(r.width, s.width);
        EXPECT_EQ(r.height, s.height);
        // identity passes all but the last of its kFrames on to the sink.
        EXPECT_EQ(r.seconds.size(), kFrames - 1u);
        EXPECT_NEAR(r.rate(), s.rate, s.rate * kRateTolerance) << gst[i]->output().substr(0, 4000);
        if (ffprobe) {
            ASSERT_EQ(probes[i]->wait(std::chrono::seconds(15)), 0) << probes[i]->output();
            const Received p = parseFfprobe(probes[i]->output());
            EXPECT_EQ(p.width, s.width) << probes[i]->output();
            EXPECT_EQ(p.height, s.height);
            EXPECT_GE(p.seconds.size(), 20u);
            EXPECT_NEAR(p.rate(), s.rate, s.rate * kRateTolerance) << probes[i]->output();
        }
    }
    for (Child* refused : { &wrong, &anonymous }) {
        EXPECT_GT(refused->wait(std::chrono::seconds(10)), 0);
        EXPECT_NE(refused->output().find("Unauthorized"), std::string::npos) << refused->output();
    }

    server.signal(SIGTERM);
    EXPECT_EQ(server.wait(std::chrono::seconds(10)), 0) << server.output();
    EXPECT_NE(server.output().find("framehub-serve: stopped"), std::string::npos) << server.output();
}

INSTANTIATE_TEST_SUITE_P(Codecs, Serve, ::testing::Values("h264", "mjpeg"));

TEST(ServeOptions, BadCommandLinesExitWithTwo)
{
    SKIP_WITHOUT_SERVE();
    const fs::path scratch = fs::temp_directory_path() / ("framehub-serve-options-" + std::to_string(getpid()));
    fs::create_directories(scratch);
    const std::string camera = "--camera front=Simulator2D ";
    struct Case {
        std::string arguments, message;
    } cases[] = {
        { "", "nothing to serve" },
        { "--frobnicate", "unknown option '--frobnicate'" },
        { "--camera front=NoSuchModel", "unknown camera model 'NoSuchModel'" },
        { camera + "--stream a=back:640x480@30", "names camera 'back'" },
        { camera + "--stream a=front:640x480", "--stream takes" },
        { camera + "--stream a=front:640x480@30:PURPLE", "unknown colour space 'PURPLE'" },
        { camera + "--stream a=front:640x480@30 --stream a=front:320x240@15", "mounted twice" },
        { camera + "--stream a=front:640x480@60", "can't serve stream 'a'" },
        { camera + "--stream a=front:640x480@30 --sizes 320x240", "--sizes must precede" },
        { camera + "--stream a=front:640x480@30 --user viewer", "--user and --password-file go together" },
        { camera + "--stream a=front:640x480@30 --user v --password-file /nonexistent", "can't read a password" },
    };
    // All at once: start-up is most of each run, slow under the sanitizers.
    std::vector<std::unique_ptr<Child>> children;
    for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i) {
        std::vector<std::string> argv = { kServe };
        std::istringstream words(cases[i].arguments);
        for (std::string w; words >> w;)
            argv.push_back(w);
        children.emplace_back(new Child(argv, scratch / ("out-" + std::to_string(i)), true));
    }
    for (size_t i = 0; i < children.size(); ++i) {
        SCOPED_TRACE(cases[i].arguments);
        EXPECT_EQ(children[i]->wait(std::chrono::seconds(30)), 2);
        const std::string output = children[i]->output();
        EXPECT_NE(output.find("framehub-serve: "), std::string::npos) << output;
        EXPECT_NE(output.find(cases[i].message), std::string::npos) << output;
    }
    Child help({ kServe, "--help" }, scratch / "out-help", true);
    EXPECT_EQ(help.wait(std::chrono::seconds(20)), 0);
    EXPECT_NE(help.output().find("Usage: framehub-serve"), std::string::npos);
    fs::remove_all(scratch);
}

} // namespace
