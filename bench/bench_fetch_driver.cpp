// Times one fetch run of the five pages from nibora-sample-service on loopback, as whole processes:
// bench_fetch (FetchRun::downloadPage) against one curl process fetching the same five URLs, and a
// bare connect-and-echo client whose server answers each connection with as many bytes as the real
// page's response. Prints medians side by side for each page size.
// Usage: bench_fetch_driver [--runs N] [--sizes KIB,KIB...] [--curl PATH]
// Also its own echo client: bench_fetch_driver --echo-client PORT OUTDIR PATH...

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

const char* const pageTails[] = { "t_w.html", "p_p/padock_w.html", "t_e.html", "p_p/padock_e.html", "t_l.html" };
const char* const cacheNames[] = { "t_w.html", "p_w.html", "t_e.html", "p_e.html", "t_l.html" };

[[noreturn]] void die(const std::string& message)
{
    std::fprintf(stderr, "bench_fetch_driver: %s\n", message.c_str());
    std::exit(1);
}

// The request lines of the program, so that the echo reference moves the same bytes upstream.
std::string niboraRequest(const std::string& path)
{
    return "GET " + path + " HTTP/1.0\r\nAccept: image/gif, image/x-xbitmap, image/jpeg, image/pjpeg, */*\r\n"
           "User-Agent: Nibora/1.1\r\nHost: 127.0.0.1\r\nPragma: no-cache\r\nAuthorization: Basic ZGVtbzpkZW1v\r\n\r\n";
}

int connectLoopback(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr {};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
        die(std::string("connect: ") + std::strerror(errno));
    return fd;
}

void sendAll(int fd, const char* data, size_t size)
{
    while (size > 0) {
        const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n <= 0)
            return;
        data += n;
        size -= size_t(n);
    }
}

std::string readToEnd(int fd)
{
    std::string out;
    char buffer[65536];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;)
        out.append(buffer, size_t(n));
    return out;
}

// One request per connection, read to the server's close: the whole raw response.
std::string exchange(int port, const std::string& request)
{
    const int fd = connectLoopback(port);
    sendAll(fd, request.data(), request.size());
    std::string response = readToEnd(fd);
    ::close(fd);
    return response;
}

long long nowUs()
{
    return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now().time_since_epoch()).count();
}

int echoClient(int argc, char** argv)
{
    const int port = std::atoi(argv[2]);
    const std::string outDir = argv[3];
    const long long start = nowUs();
    for (int i = 4; i < argc; ++i) {
        const std::string response = exchange(port, niboraRequest(argv[i]));
        std::ofstream(outDir + "/" + std::to_string(i - 4), std::ios::binary | std::ios::trunc).write(response.data(), std::streamsize(response.size()));
    }
    std::printf("%lld\n", nowUs() - start);
    return 0;
}

// Answers each connection with the request echoed, padded to the real response's size.
class EchoServer
{
public:
    explicit EchoServer(std::map<std::string, size_t> sizes)
        : m_sizes(std::move(sizes))
    {
        m_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr {};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        if (::bind(m_listen, reinterpret_cast<sockaddr*>(&addr), len) != 0 || ::listen(m_listen, 16) != 0
            || ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
            die(std::string("echo server: ") + std::strerror(errno));
        m_port = ntohs(addr.sin_port);
        m_thread = std::thread([this] { serve(); });
    }
    ~EchoServer()
    {
        m_stop = true;
        ::shutdown(m_listen, SHUT_RDWR);
        m_thread.join();
        ::close(m_listen);
    }
    int port() const { return m_port; }

private:
    void serve()
    {
        while (!m_stop) {
            const int fd = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0)
                return;
            std::string request;
            char buffer[4096];
            while (request.find("\r\n\r\n") == std::string::npos && request.size() < 16384) {
                const ssize_t n = ::read(fd, buffer, sizeof buffer);
                if (n <= 0)
                    break;
                request.append(buffer, size_t(n));
            }
            const size_t firstSpace = request.find(' ');
            const std::string path = request.substr(firstSpace + 1, request.find(' ', firstSpace + 1) - firstSpace - 1);
            const auto it = m_sizes.find(path);
            std::string reply = request;
            if (it != m_sizes.end() && it->second > reply.size())
                reply.resize(it->second, 'x');
            sendAll(fd, reply.data(), reply.size());
            ::shutdown(fd, SHUT_WR);
            readToEnd(fd);
            ::close(fd);
        }
    }

    std::map<std::string, size_t> m_sizes;
    int m_listen = -1;
    int m_port = 0;
    std::atomic<bool> m_stop { false };
    std::thread m_thread;
};

struct RunResult
{
    long long wallUs = 0;
    long long inProcessUs = -1;
};

// Whole-process wall time from spawn to reaped; stdout is read for the in-process figure.
RunResult runTimed(const std::vector<std::string>& args, const std::string& errorFile)
{
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0)
        die("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errorFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const long long start = nowUs();
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
        die("cannot start " + args[0]);
    ::close(out[1]);
    const std::string printed = readToEnd(out[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    RunResult result;
    result.wallUs = nowUs() - start;
    ::close(out[0]);
    posix_spawn_file_actions_destroy(&actions);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::string line;
        for (const std::string& a : args)
            line += a + ' ';
        std::ifstream in(errorFile);
        std::ostringstream reason;
        reason << in.rdbuf();
        die("failed: " + line + "\n" + reason.str());
    }
    if (!printed.empty())
        result.inProcessUs = std::atoll(printed.c_str());
    return result;
}

std::string readFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

double medianMs(std::vector<long long> us)
{
    if (us.empty())
        return 0;
    std::sort(us.begin(), us.end());
    return double(us[us.size() / 2]) / 1000.0;
}

struct Figures
{
    int kib = 0;
    size_t bodyBytes = 0;
    double curl = 0, fetch = 0, echo = 0, fetchInProcess = 0, echoInProcess = 0;
};

Figures benchSize(int kib, int runs, const std::string& curl)
{
    char dirTemplate[] = "/tmp/nibora-bench-XXXXXX";
    if (!::mkdtemp(dirTemplate))
        die("mkdtemp");
    const fs::path dir = dirTemplate;
    for (const char* sub : { "fetch", "curl", "echo" })
        fs::create_directory(dir / sub);

    const std::string portFile = (dir / "port").string();
    const std::string kibText = std::to_string(kib);
    const char* serviceArgs[] = { NIBORA_SAMPLE_SERVICE, "--port", "0", "--port-file", portFile.c_str(), "--page-kib", kibText.c_str(), "--quiet", nullptr };
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t service = 0;
    if (posix_spawn(&service, serviceArgs[0], &actions, nullptr, const_cast<char**>(serviceArgs), environ) != 0)
        die("cannot start " NIBORA_SAMPLE_SERVICE);
    posix_spawn_file_actions_destroy(&actions);
    const auto deadline = Clock::now() + std::chrono::seconds(20);
    while (!fs::exists(portFile)) {
        if (Clock::now() > deadline || ::waitpid(service, nullptr, WNOHANG) != 0)
            die("the sample service did not start");
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    const int port = std::atoi(readFile(portFile).c_str());

    char day[16];
    const std::time_t now = std::time(nullptr);
    std::strftime(day, sizeof day, "%Y%m%d", std::localtime(&now));
    const std::string base = "http://127.0.0.1:" + std::to_string(port) + "/";
    std::vector<std::string> paths, bodies;
    std::map<std::string, size_t> sizes;
    Figures figures;
    figures.kib = kib;
    for (const char* tail : pageTails) {
        const std::string path = std::string("/member/") + day + "/nibora/" + tail;
        const std::string response = exchange(port, niboraRequest(path));
        if (response.rfind("HTTP/1.0 200 ", 0) != 0)
            die("the sample service refused " + path);
        paths.push_back(path);
        bodies.push_back(response.substr(response.find("\r\n\r\n") + 4));
        sizes[path] = response.size();
        figures.bodyBytes += bodies.back().size();
    }
    EchoServer echo(sizes);

    std::vector<std::string> fetchArgs { NIBORA_BENCH_FETCH, "http://127.0.0.1:" + std::to_string(port) + "/", (dir / "fetch").string() };
    std::vector<std::string> curlArgs { curl, "-0", "-H", "Accept: image/gif, image/x-xbitmap, image/jpeg, image/pjpeg, */*", "-A",
        "Nibora/1.1", "-H", "Pragma: no-cache", "-u", "demo:demo" };
    std::vector<std::string> echoArgs { NIBORA_BENCH_DRIVER, "--echo-client", std::to_string(echo.port()), (dir / "echo").string() };
    for (size_t i = 0; i < paths.size(); ++i) {
        curlArgs.insert(curlArgs.end(), { base + paths[i].substr(1), "-o", (dir / "curl" / cacheNames[i]).string() });
        echoArgs.push_back(paths[i]);
    }

    const auto check = [&](const char* sub) {
        for (size_t i = 0; i < bodies.size(); ++i)
            if (readFile(dir / sub / cacheNames[i]) != bodies[i])
                die(std::string(sub) + " stored page " + cacheNames[i] + " wrong");
    };
    const std::string errors = (dir / "stderr").string();
    std::vector<long long> curlUs, fetchUs, echoUs, fetchIn, echoIn;
    const int warmup = 3;
    for (int round = 0; round < warmup + runs; ++round) {
        // Rotate the order so that none of the three always runs right after another.
        for (int k = 0; k < 3; ++k) {
            switch ((round + k) % 3) {
            case 0: {
                const RunResult r = runTimed(curlArgs, errors);
                check("curl");
                if (round >= warmup)
                    curlUs.push_back(r.wallUs);
                break;
            }
            case 1: {
                const RunResult r = runTimed(fetchArgs, errors);
                check("fetch");
                if (round >= warmup) {
                    fetchUs.push_back(r.wallUs);
                    fetchIn.push_back(r.inProcessUs);
                }
                break;
            }
            default: {
                const RunResult r = runTimed(echoArgs, errors);
                if (round >= warmup) {
                    echoUs.push_back(r.wallUs);
                    echoIn.push_back(r.inProcessUs);
                }
            }
            }
        }
    }
    ::kill(service, SIGTERM);
    ::waitpid(service, nullptr, 0);
    fs::remove_all(dir);

    figures.curl = medianMs(curlUs);
    figures.fetch = medianMs(fetchUs);
    figures.echo = medianMs(echoUs);
    figures.fetchInProcess = medianMs(fetchIn);
    figures.echoInProcess = medianMs(echoIn);
    return figures;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc >= 4 && std::strcmp(argv[1], "--echo-client") == 0)
        return echoClient(argc, argv);

    int runs = 31;
    std::vector<int> sizes { 4, 1024 };
    std::string curl = "curl";
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (i + 1 >= argc)
            die("usage: bench_fetch_driver [--runs N] [--sizes KIB,KIB...] [--curl PATH]");
        if (arg == "--runs") {
            runs = std::max(1, std::atoi(argv[++i]));
        } else if (arg == "--sizes") {
            sizes.clear();
            std::stringstream list(argv[++i]);
            for (std::string item; std::getline(list, item, ',');)
                sizes.push_back(std::max(1, std::atoi(item.c_str())));
        } else if (arg == "--curl") {
            curl = argv[++i];
        } else {
            die("unknown option " + arg);
        }
    }

    std::printf("One fetch run of the five pages on loopback: medians of %d whole-process runs, ms\n", runs);
    std::printf("%-9s %10s %10s %10s %13s | %9s %19s | %14s %13s\n", "page", "5 pages", "curl -0", "bench_fetch", "connect-echo",
        "vs curl", "above echo per page", "fetch in-proc", "echo in-proc");
    bool met = true;
    for (const int kib : sizes) {
        const Figures f = benchSize(kib, runs, curl);
        const double ratio = f.fetch / f.curl;
        const double perPage = (f.fetch - f.echo) / 5.0;
        met = met && ratio <= 1.0 && perPage <= 1.0;
        const std::string label = kib >= 1024 && kib % 1024 == 0 ? std::to_string(kib / 1024) + " MiB" : std::to_string(kib) + " KiB";
        std::printf("%-9s %9.0fK %10.2f %11.2f %13.2f | %8.2fx %16.2f ms | %14.2f %13.2f\n", label.c_str(), double(f.bodyBytes) / 1024.0,
            f.curl, f.fetch, f.echo, ratio, perPage, f.fetchInProcess, f.echoInProcess);
    }
    std::printf("goal: bench_fetch at most 1.00x curl and at most 1.00 ms per page above connect-echo: %s\n", met ? "met" : "missed");
    return 0;
}
