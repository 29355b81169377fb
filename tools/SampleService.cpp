// nibora-sample-service: a stand-in member site on 127.0.0.1 for tests, benchmarks and demos.

#include "tools/SampleServer.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fstream>
#include <string>
#include <string_view>

namespace {

const char usage[] = "usage: nibora-sample-service [--port N] [--user NAME] [--password PASS]\n"
                     "                             [--cert FILE --key FILE] [--page-kib N]\n"
                     "                             [--change-every SECONDS] [--port-file PATH] [--quiet]\n";

// Code 2 means a wrong command line and prints the usage as well; code 1 is for failures while
// running. It never returns, so callers need no error path after it.
[[noreturn]] void fail(const std::string& message, int code = 2)
{
    std::fprintf(stderr, "nibora-sample-service: %s\n", message.c_str());
    if (code == 2)
        std::fputs(usage, stderr);
    std::exit(code);
}

long number(std::string_view option, const char* text, long max)
{
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    // The whole text must be a number: "80x" stops at 'x' and is refused. Too large a value comes
    // back from strtol as LONG_MAX, which exceeds the limits used here. Those limits also make the
    // narrowing casts in main() lossless.
    if (*text == '\0' || *end != '\0' || value < 0 || value > max)
        fail(std::string(option) + " wants a number from 0 to " + std::to_string(max) + ", not \"" + text
            + "\"");
    return value;
}

// Written to a temporary name and renamed, so that a script polling the file never reads half a number.
void writePortFile(const std::string& path, unsigned port)
{
    // Beside the target, so the rename stays within one directory and replaces an older file in
    // one step.
    const std::string temporary = path + ".tmp";
    {
        std::ofstream out(temporary, std::ios::trunc);
        out << port << '\n';
        // Flushing here brings out write errors such as a full disk before the rename; the block
        // then closes the file.
        if (!out.flush())
            fail("cannot write " + temporary, 1);
    }
    if (std::rename(temporary.c_str(), path.c_str()) != 0)
        fail("cannot rename " + temporary + " to " + path + ": " + std::strerror(errno), 1);
}

} // namespace

int main(int argc, char** argv)
{
    SampleServerOptions options;
    std::string portFile;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        // Takes the next argument and moves i past it, so the loop does not read it as an option.
        // It is taken as it stands, even if it begins with "--".
        const auto value = [&]() -> const char* {
            if (i + 1 >= argc)
                fail(std::string(arg) + " wants a value");
            return argv[++i];
        };
        if (arg == "--port")
            options.port = static_cast<std::uint16_t>(number(arg, value(), 65535));
        else if (arg == "--user")
            options.user = value();
        else if (arg == "--password")
            options.password = value();
        else if (arg == "--cert")
            options.certFile = value();
        else if (arg == "--key")
            options.keyFile = value();
        else if (arg == "--page-kib")
            options.pageKib = static_cast<int>(number(arg, value(), 64 * 1024));
        else if (arg == "--change-every")
            options.changeEverySeconds = static_cast<int>(number(arg, value(), 24 * 60 * 60));
        else if (arg == "--port-file")
            portFile = value();
        else if (arg == "--quiet")
            options.quiet = true;
        else if (arg == "--help" || arg == "-h") {
            std::fputs(usage, stdout);
            return 0;
        } else
            fail("unknown option \"" + std::string(arg) + "\"");
    }
    // Both or neither: the server decides on TLS by the certificate alone and would then load an
    // empty key path.
    if (options.certFile.empty() != options.keyFile.empty())
        fail("--cert and --key go together");

    try {
        // The constructor has already bound and listens, so the port written below is the real one
        // even for --port 0. A client that connects before run() waits in the system's queue.
        SampleServer server(options);
        if (!portFile.empty())
            writePortFile(portFile, server.port());
        if (!options.quiet) {
            std::printf("listening on 127.0.0.1:%u\n", unsigned(server.port()));
            // Output to a pipe or file is buffered in blocks; without the flush a waiting script
            // would not see the line while the server runs.
            std::fflush(stdout);
        }
        server.run();
    } catch (const std::exception& e) {
        // Start-up failures such as a port in use or an unreadable certificate end here, with code
        // 1 and no usage text.
        fail(e.what(), 1);
    }
    return 0;
}
