// Times one fetch run of the five pages from nibora-sample-service on loopback, as whole processes:
// bench_fetch (FetchRun, as the fetch command runs it: each page synced and renamed over the earlier
// copy before the run ends) against
// one silent HTTP/1.0 curl process fetching the same five URLs with the program's headers, that
// same curl followed by `sync -d` of its five files (the durable twin), and a bare connect-and-echo
// client whose server answers each connection with as many bytes as the real page's response.
// Prints medians side by side for each page size, with the goals.
// Usage: bench_fetch_driver [--runs N] [--sizes KIB,KIB...] [--curl PATH] [--fetch PATH]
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

// Control runs from main to benchSize once for each page size, and the tables are printed from the
// Figures it returns. benchSize starts the sample service, fetches each page once through exchange
// to learn its bytes, then starts an EchoServer with those sizes and times the competing programs
// round by round through runTimed. The children report their own clock readings on stdout, which
// Phases splits against the parent's start time. Failures of set-up, of a timed child or of a
// stored page end the driver through die, so a printed median rests on runs that succeeded.
extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

// Runs in step with cacheNames: index i here is the page stored under cacheNames[i], so an entry
// added or moved in one must be added or moved in the other.
const char* const pageTails[]
    = { "t_w.html", "p_p/padock_w.html", "t_e.html", "p_p/padock_e.html", "t_l.html" };
const char* const cacheNames[] = { "t_w.html", "p_w.html", "t_e.html", "p_e.html", "t_l.html" };

// Callers have no error path of their own: since this never returns, the code after a failed check
// can take success for granted.
[[noreturn]] void die(const std::string& message)
{
    std::fprintf(stderr, "bench_fetch_driver: %s\n", message.c_str());
    std::exit(1);
}

// The request lines of the program, so that the echo reference moves the same bytes upstream.
std::string niboraRequest(const std::string& path)
{
    // The blank line at the end matters: EchoServer::serve reads until it sees one. HTTP/1.0
    // without keep-alive lets readToEnd take the server's close as the end of the response.
    return "GET " + path
        + " HTTP/1.0\r\nAccept: image/gif, image/x-xbitmap, image/jpeg, image/pjpeg, */*\r\n"
          "User-Agent: Nibora/1.1\r\nHost: 127.0.0.1\r\nPragma: no-cache\r\nAuthorization: Basic "
          "ZGVtbzpkZW1v\r\n\r\n";
}

// Returns a blocking socket that the caller must close; failure ends the process, so the result is
// never negative.
int connectLoopback(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr {};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The test of fd comes first, so a failed socket() keeps its own errno for the message.
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
        die(std::string("connect: ") + std::strerror(errno));
    return fd;
}

// send may take only part of the data, so the loop moves on by what was accepted. MSG_NOSIGNAL
// turns a peer that has gone into an error return instead of a SIGPIPE that would kill the driver.
// An error just ends the sending; the caller is not told.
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

// Serves sockets and a child's stdout pipe alike. It returns only when every writer has closed its
// end, or on a read error, and then gives back what had arrived.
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

// steady_clock reads the same monotonic clock in every process here, so numbers printed by a child
// can be subtracted directly from the parent's.
long long nowUs()
{
    return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now().time_since_epoch()).count();
}

// The floor: connect, send the request, stream what comes back straight into the page's file.
int echoClient(int argc, char** argv)
{
    // The arguments are counted from the whole command line: argv[1] is the option itself, argv[2]
    // the port, argv[3] the directory, and the paths start at argv[4].
    const int port = std::atoi(argv[2]);
    const std::string outDir = argv[3];
    const long long entered = nowUs();
    // Static, because a quarter of a MiB is better kept off the stack.
    static char buffer[256 * 1024];
    for (int i = 4; i < argc; ++i) {
        // Files are named by position, 0 for the first path. They hold the raw answer, so
        // benchSize does not compare them with the page bodies.
        const int file = ::open(
            (outDir + "/" + std::to_string(i - 4)).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        const int fd = connectLoopback(port);
        const std::string request = niboraRequest(argv[i]);
        sendAll(fd, request.data(), request.size());
        for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;)
            if (::write(file, buffer, size_t(n)) != n)
                die("echo client: write failed");
        ::close(fd);
        ::close(file);
    }
    // Prints four numbers like bench_fetch, so that Phases can take both. There is no Qt start-up
    // here: the first three are equal, which makes that phase 0 and counts everything after entry
    // as transfer.
    std::printf("%lld %lld %lld %lld\n", entered, entered, entered, nowUs());
    return 0;
}

// Answers each connection with the request echoed, padded to the real response's size.
class EchoServer
{
public:
    // The map goes from request path to the size of the whole raw response, headers included. The
    // thread starts last, once the socket listens and the port is known, so a client may connect
    // as soon as the constructor returns.
    explicit EchoServer(std::map<std::string, size_t> sizes)
        : m_sizes(std::move(sizes))
    {
        m_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr {};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        // The port was left at 0, so the kernel picks a free one at bind; getsockname then reads
        // it back into addr.
        if (::bind(m_listen, reinterpret_cast<sockaddr*>(&addr), len) != 0 || ::listen(m_listen, 16) != 0
            || ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
            die(std::string("echo server: ") + std::strerror(errno));
        m_port = ntohs(addr.sin_port);
        m_thread = std::thread([this] { serve(); });
    }
    ~EchoServer()
    {
        // The order matters: the flag is set first, then shutdown wakes a thread blocked in
        // accept4, and the descriptor is closed only after the join, so the thread never uses a
        // number that has been given to something else.
        m_stop = true;
        ::shutdown(m_listen, SHUT_RDWR);
        m_thread.join();
        ::close(m_listen);
    }
    int port() const { return m_port; }

private:
    // Handles one connection at a time, which is enough for a client that asks for its pages one
    // after another.
    void serve()
    {
        while (!m_stop) {
            const int fd = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0)
                return;
            std::string request;
            char buffer[4096];
            // A request may arrive in pieces, so reading goes on to the blank line. The 16384-byte
            // limit and the test for a closed peer keep a request without one from holding the
            // loop.
            while (request.find("\r\n\r\n") == std::string::npos && request.size() < 16384) {
                const ssize_t n = ::read(fd, buffer, sizeof buffer);
                if (n <= 0)
                    break;
                request.append(buffer, size_t(n));
            }
            const size_t firstSpace = request.find(' ');
            // Takes the text between the first two spaces. In "GET /a HTTP/1.0" they stand at 3
            // and 6, so substr(4, 2) gives "/a".
            const std::string path
                = request.substr(firstSpace + 1, request.find(' ', firstSpace + 1) - firstSpace - 1);
            const auto it = m_sizes.find(path);
            // Never less than the request, so the subtraction below cannot wrap round. With a
            // 5000-byte response and a 300-byte request, 4700 bytes of filler follow the echo; an
            // unknown path gets the echo alone.
            const size_t total = it == m_sizes.end() ? request.size() : std::max(it->second, request.size());
            // The filler only grows and is kept between connections, so repeated rounds don't
            // spend time building it again. Only the serving thread touches it.
            if (m_filler.size() < total)
                m_filler.assign(total, 'x');
            sendAll(fd, request.data(), request.size());
            sendAll(fd, m_filler.data(), total - request.size());
            ::shutdown(fd, SHUT_WR);
            // After the write side is shut the client sees the end and closes; waiting for that
            // here keeps close from cutting off data still on its way.
            readToEnd(fd);
            ::close(fd);
        }
    }

    std::map<std::string, size_t> m_sizes;
    std::string m_filler;
    int m_listen = -1;
    int m_port = 0;
    std::atomic<bool> m_stop { false };
    std::thread m_thread;
};

// Both times are in microseconds. startUs is an absolute reading of the monotonic clock, which
// Phases needs to place the child's own readings.
struct RunResult
{
    long long startUs = 0;
    long long wallUs = 0;
    std::vector<long long> printed; // numbers the child printed on stdout
};

// Whole-process wall time from spawn to reaped; stdout is read for the in-process figure.
RunResult runTimed(const std::vector<std::string>& args, const std::string& errorFile)
{
    // The pointers lead into the strings of args, which outlives the spawn; posix_spawn asks for
    // char* but doesn't write through them.
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    int out[2];
    // With O_CLOEXEC the child keeps neither pipe end itself, only the copy that dup2 puts on its
    // stdout, where the flag is not carried over.
    if (::pipe2(out, O_CLOEXEC) != 0)
        die("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    // Truncated for each run, so what die shows after a failure comes from that run alone.
    posix_spawn_file_actions_addopen(
        &actions, STDERR_FILENO, errorFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const long long start = nowUs();
    pid_t pid = 0;
    // The p variant searches PATH, so plain names such as curl and sync work beside full paths.
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
        die("cannot start " + args[0]);
    ::close(out[1]);
    // The parent's own write end has to be closed before this, or the read would never end.
    // Reading comes before waitpid because a child that filled the pipe would otherwise wait for
    // us while we waited for it.
    const std::string printed = readToEnd(out[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    RunResult result;
    result.startUs = start;
    result.wallUs = nowUs() - start;
    ::close(out[0]);
    posix_spawn_file_actions_destroy(&actions);
    // A child killed by a signal fails the first test, one that returned an error the second.
    // Either ends the benchmark, so a broken run is never counted as a fast one.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::string line;
        for (const std::string& a : args)
            line += a + ' ';
        std::ifstream in(errorFile);
        std::ostringstream reason;
        reason << in.rdbuf();
        die("failed: " + line + "\n" + reason.str());
    }
    // Stops at the first thing that is not a number; a program that prints nothing, such as the
    // silent curl, leaves the list empty.
    std::istringstream numbers(printed);
    for (long long n; numbers >> n;)
        result.printed.push_back(n);
    return result;
}

std::string readFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Takes its argument by value because it sorts it. With 31 runs it returns element 15, the middle
// one; with an even count, the upper of the two middle ones. An empty list gives 0.
double medianMs(std::vector<long long> us)
{
    if (us.empty())
        return 0;
    std::sort(us.begin(), us.end());
    return double(us[us.size() / 2]) / 1000.0;
}

// Where a whole-process run's time goes: to main, Qt start-up, the downloads, exit and reaping.
struct Phases
{
    // The four lists grow together, one entry per counted run. The short set-up between Qt being
    // ready and the run's start belongs to none of them.
    std::vector<long long> toMain, app, transfer, exit;

    void add(const RunResult& r)
    {
        if (r.printed.size() != 4)
            die("a timed program printed no phases");
        toMain.push_back(r.printed[0] - r.startUs);
        app.push_back(r.printed[1] - r.printed[0]);
        transfer.push_back(r.printed[3] - r.printed[2]);
        // From the child's last reading to the moment the parent had reaped it. With a start at
        // 1000, a wall time of 9000 and a last reading of 9400, this is 600.
        exit.push_back(r.startUs + r.wallUs - r.printed[3]);
    }
};

struct Figures
{
    int kib = 0;
    // The sum over the five pages, without their headers.
    size_t bodyBytes = 0;
    // Medians in milliseconds.
    double curl = 0, durable = 0, fetch = 0, echo = 0;
    Phases fetchPhases, echoPhases;
};

Figures benchSize(int kib, int runs, const std::string& curl, const std::string& fetch)
{
    // A writable array, since mkdtemp replaces the X characters in place.
    char dirTemplate[] = "/tmp/nibora-bench-XXXXXX";
    if (!::mkdtemp(dirTemplate))
        die("mkdtemp");
    const fs::path dir = dirTemplate;
    for (const char* sub : { "fetch", "curl", "echo" })
        fs::create_directory(dir / sub);

    const std::string portFile = (dir / "port").string();
    const std::string kibText = std::to_string(kib);
    // portFile and kibText are named variables because the array holds pointers into them until
    // the spawn. With port 0 the service's actual port is learned from the port file.
    const char* serviceArgs[] = { NIBORA_SAMPLE_SERVICE, "--port", "0", "--port-file", portFile.c_str(),
        "--page-kib", kibText.c_str(), "--quiet", nullptr };
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t service = 0;
    if (posix_spawn(&service, serviceArgs[0], &actions, nullptr, const_cast<char**>(serviceArgs), environ)
        != 0)
        die("cannot start " NIBORA_SAMPLE_SERVICE);
    posix_spawn_file_actions_destroy(&actions);
    const auto deadline = Clock::now() + std::chrono::seconds(20);
    while (!fs::exists(portFile)) {
        // waitpid with WNOHANG gives 0 while the service still runs; anything else means it has
        // ended, so there is no point in waiting out the 20 seconds.
        if (Clock::now() > deadline || ::waitpid(service, nullptr, WNOHANG) != 0)
            die("the sample service did not start");
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    const int port = std::atoi(readFile(portFile).c_str());

    char day[16];
    const std::time_t now = std::time(nullptr);
    // The day is part of the page paths, in local time. It is taken once, so the paths stay the
    // same for all rounds of this size even past midnight.
    std::strftime(day, sizeof day, "%Y%m%d", std::localtime(&now));
    const std::string base = "http://127.0.0.1:" + std::to_string(port) + "/";
    std::vector<std::string> paths, bodies;
    std::map<std::string, size_t> sizes;
    Figures figures;
    figures.kib = kib;
    for (const char* tail : pageTails) {
        const std::string path = std::string("/member/") + day + "/nibora/" + tail;
        const std::string response = exchange(port, niboraRequest(path));
        // A match at position 0 is a prefix test: only a 200 answer may serve as the reference for
        // the later runs.
        if (response.rfind("HTTP/1.0 200 ", 0) != 0)
            die("the sample service refused " + path);
        paths.push_back(path);
        bodies.push_back(response.substr(response.find("\r\n\r\n") + 4));
        // The echo must move headers as well as body, so the size kept is that of the whole
        // response, while bodies holds only what a program should store.
        sizes[path] = response.size();
        figures.bodyBytes += bodies.back().size();
    }
    EchoServer echo(sizes);

    std::vector<std::string> fetchArgs { fetch, "http://127.0.0.1:" + std::to_string(port) + "/",
        (dir / "fetch").string() };
    std::vector<std::string> curlArgs { curl, "-s", "-0", "-H",
        "Accept: image/gif, image/x-xbitmap, image/jpeg, image/pjpeg, */*", "-A", "Nibora/1.1", "-H",
        "Pragma: no-cache", "-u", "demo:demo" };
    std::vector<std::string> syncArgs { "sync", "-d" };
    for (const char* name : cacheNames)
        syncArgs.push_back((dir / "curl" / name).string());
    // The echo client is this same program started again, so it too pays for a process start and
    // can be timed like the others.
    std::vector<std::string> echoArgs { NIBORA_BENCH_DRIVER, "--echo-client", std::to_string(echo.port()),
        (dir / "echo").string() };
    for (size_t i = 0; i < paths.size(); ++i) {
        // base ends with a slash and each path starts with one, so one of them is dropped. Every
        // URL is followed by its own -o, which curl pairs in order.
        curlArgs.insert(
            curlArgs.end(), { base + paths[i].substr(1), "-o", (dir / "curl" / cacheNames[i]).string() });
        echoArgs.push_back(paths[i]);
    }

    // Runs after the timing has stopped, so reading the files back costs the measured program
    // nothing.
    const auto check = [&](const char* sub) {
        for (size_t i = 0; i < bodies.size(); ++i)
            if (readFile(dir / sub / cacheNames[i]) != bodies[i])
                die(std::string(sub) + " stored page " + cacheNames[i] + " wrong");
    };
    const std::string errors = (dir / "stderr").string();
    std::vector<long long> curlUs, durableUs, fetchUs, echoUs;
    const int warmup = 3;
    // The first three rounds only warm the caches and are checked but not counted: with 31 runs
    // there are 34 rounds.
    for (int round = 0; round < warmup + runs; ++round) {
        // Rotate the order so that none of the four always runs right after another.
        for (int k = 0; k < 4; ++k) {
            // Round 0 runs curl, bench_fetch, echo, curl with sync; round 1 starts at bench_fetch
            // and ends with curl, and so on.
            switch ((round + k) % 4) {
            case 0: {
                const RunResult r = runTimed(curlArgs, errors);
                check("curl");
                if (round >= warmup)
                    curlUs.push_back(r.wallUs);
                break;
            }
            case 3: {
                // The durable twin: the same transfer, then its five files on disk before it ends.
                const RunResult r = runTimed(curlArgs, errors);
                // Two processes whose wall times are added, so the driver's own work between them
                // is left out.
                const RunResult s = runTimed(syncArgs, errors);
                check("curl");
                if (round >= warmup)
                    durableUs.push_back(r.wallUs + s.wallUs);
                break;
            }
            case 1: {
                const RunResult r = runTimed(fetchArgs, errors);
                check("fetch");
                if (round >= warmup) {
                    fetchUs.push_back(r.wallUs);
                    figures.fetchPhases.add(r);
                }
                break;
            }
            default: {
                const RunResult r = runTimed(echoArgs, errors);
                if (round >= warmup) {
                    echoUs.push_back(r.wallUs);
                    figures.echoPhases.add(r);
                }
            }
            }
        }
    }
    ::kill(service, SIGTERM);
    ::waitpid(service, nullptr, 0);
    fs::remove_all(dir);

    figures.curl = medianMs(curlUs);
    figures.durable = medianMs(durableUs);
    figures.fetch = medianMs(fetchUs);
    figures.echo = medianMs(echoUs);
    return figures;
}

// Whole MiB are shown as such: 1024 gives "1 MiB", while 1536 stays "1536 KiB".
std::string label(int kib)
{
    return kib >= 1024 && kib % 1024 == 0 ? std::to_string(kib / 1024) + " MiB"
                                          : std::to_string(kib) + " KiB";
}

} // namespace

// The echo client is dealt with before any other option, because benchSize starts this program in
// that role and its output must hold nothing but the four numbers.
int main(int argc, char** argv)
{
    if (argc >= 4 && std::strcmp(argv[1], "--echo-client") == 0)
        return echoClient(argc, argv);

    const char* usage
        = "usage: bench_fetch_driver [--runs N] [--sizes KIB,KIB...] [--curl PATH] [--fetch PATH]\n"
          "One fetch run of the five pages from the sample service, against curl -s -0, the same\n"
          "curl followed by sync -d of its files, and a connect-and-echo floor; medians of N\n"
          "whole-process runs (31) per page size (4,1024).\n";
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::fputs(usage, stdout);
        return 0;
    }

    int runs = 31;
    std::vector<int> sizes { 4, 1024 };
    std::string curl = "curl";
    std::string fetch = NIBORA_BENCH_FETCH;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Every option takes a value, so an argument standing last can only be a mistake, and the
        // usage is shown as the error.
        if (i + 1 >= argc)
            die(usage);
        if (arg == "--runs") {
            runs = std::max(1, std::atoi(argv[++i]));
        } else if (arg == "--sizes") {
            sizes.clear();
            std::stringstream list(argv[++i]);
            // "4,1024" gives two sizes. An item that is not a number counts as 0 and is raised to
            // 1.
            for (std::string item; std::getline(list, item, ',');)
                sizes.push_back(std::max(1, std::atoi(item.c_str())));
        } else if (arg == "--curl") {
            curl = argv[++i];
        } else if (arg == "--fetch") {
            fetch = argv[++i]; // another build of bench_fetch, to compare

        } else {
            die("unknown option " + arg);
        }
    }

    std::printf("One fetch run of the five pages on loopback: medians of %d whole-process runs, ms\n", runs);
    std::printf(
        "  curl -s -0      one curl process, HTTP/1.0, the program's Accept, User-Agent, Pragma and\n"
        "                  basic auth, each body to its file; no progress meter\n"
        "  curl + sync -d  the same, then `sync -d` of the five files: each body on disk\n"
        "  bench_fetch     the program's fetch run: request, body to a new file, fsync, the earlier\n"
        "                  copy kept in prev/, rename over the cache name; page i+1 is asked for\n"
        "                  while page i is synced and renamed, and the run ends once all are in place\n"
        "  connect-echo    floor: connect, send the request, stream as many bytes to a file\n");
    std::printf("%-7s %9s | %9s %14s %11s %12s | %9s %9s\n", "page", "5 bodies", "curl -s -0",
        "curl + sync -d", "bench_fetch", "connect-echo", "vs curl", "vs sync");
    std::vector<Figures> all;
    for (const int kib : sizes) {
        const Figures f = benchSize(kib, runs, curl, fetch);
        // The ratios have bench_fetch on top, so a figure below 1 means it took less time than the
        // reference.
        std::printf("%-7s %8.0fK | %10.2f %14.2f %11.2f %12.2f | %8.2fx %8.2fx\n", label(kib).c_str(),
            double(f.bodyBytes) / 1024.0, f.curl, f.durable, f.fetch, f.echo, f.fetch / f.curl,
            f.fetch / f.durable);
        all.push_back(f);
    }
    const auto verdict = [](bool met) { return met ? "met" : "MISSED"; };
    // The goals are set for two sizes only; others given with --sizes are measured but get no
    // verdict.
    for (const Figures& f : all) {
        if (f.kib == 4)
            std::printf("goal at 4 KiB: at most 0.80x curl -s -0: %.2fx, %s\n", f.fetch / f.curl,
                verdict(f.fetch / f.curl <= 0.80));
        if (f.kib == 1024)
            std::printf("goal at 1 MiB: at most 1.00x curl + sync -d: %.2fx, %s\n", f.fetch / f.durable,
                verdict(f.fetch / f.durable <= 1.00));
    }
    std::printf("\n");

    std::printf("Where the time goes, medians in ms: spawn to main | Qt start-up | 5 transfers (per page) | "
                "exit and reap\n");
    for (const Figures& f : all) {
        for (const auto& [name, p] :
            { std::pair { "bench_fetch", &f.fetchPhases }, std::pair { "connect-echo", &f.echoPhases } }) {
            // Each phase has its own median, so the columns of a row need not add up to the median
            // wall time. The division by 5 spreads the transfer over the five pages.
            const double transfers = medianMs(p->transfer);
            std::printf("%-7s %-12s %8.2f | %8.2f | %8.2f (%5.2f) | %8.2f\n", label(f.kib).c_str(), name,
                medianMs(p->toMain), medianMs(p->app), transfers, transfers / 5.0, medianMs(p->exit));
        }
    }
    return 0;
}
