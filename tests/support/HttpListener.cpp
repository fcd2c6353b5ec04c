/*
 * Runs the embedded Python server in a forked child that serves a folder. The constructor waits
 * until the child has written the port file, and the destructor ends the child. The script, the
 * port file and the request log all live in the served folder. Url builds addresses on the port
 * that was read, and Requests rereads the log the server appends to.
 */
#include "HttpListener.h"

#include <chrono>
#include <csignal>
#include <fstream>
#include <iterator>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace vt::test {

namespace {

// Binds port 0 (the system picks a free one), writes the port, then serves and logs
// each request line as it comes.
const char* const kServer = R"PY(
import functools, http.server, sys
folder, port_file, log_file, silent = sys.argv[1:5]
class Handler(http.server.SimpleHTTPRequestHandler):
    def handle(self):
        if silent == "1":
            import time
            time.sleep(120)
            return
        super().handle()
    def log_request(self, *args):
        with open(log_file, "a") as f:
            f.write(self.requestline + "\n")
    def do_POST(self):
        self.log_request()
        self.send_response(200)
        self.end_headers()
server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), functools.partial(Handler, directory=folder))
with open(port_file + ".tmp", "w") as f:
    f.write(str(server.server_address[1]))
import os
os.rename(port_file + ".tmp", port_file)
server.serve_forever()
)PY";

}  // namespace

THttpListener::THttpListener(const std::string& AFolder, bool ASilent) {
    const std::string script = AFolder + "/.http_server.py", portFile = AFolder + "/.http_port";
    FLog = AFolder + "/.http_requests";
    std::ofstream(script) << kServer;
    // Empties the log so Requests shows only what this listener received.
    std::ofstream(FLog).close();
    ::unlink(portFile.c_str());
    // If exec fails, the child leaves with _exit(127) instead of running on in test code. If fork
    // fails, FPid is -1, the wait is skipped and Port() stays 0.
    FPid = ::fork();
    if (FPid == 0) {
        ::execlp("python3", "python3", script.c_str(), AFolder.c_str(), portFile.c_str(), FLog.c_str(),
                 ASilent ? "1" : "0", nullptr);
        ::_exit(127);
    }
    // Waits up to 200 × 50 ms = 10 s. The script writes to a .tmp file and renames it, so a read
    // never sees a half-written number.
    for (int i = 0; i < 200 && FPid > 0; ++i) {
        std::ifstream f(portFile);
        if (f >> FPort) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

THttpListener::~THttpListener() {
    // Without a child, because fork failed, there is nothing to stop.
    if (FPid <= 0) return;
    ::kill(FPid, SIGTERM);
    ::waitpid(FPid, nullptr, 0);
}

std::string THttpListener::Url(const std::string& APath) const {
    return "http://127.0.0.1:" + std::to_string(FPort) + "/" + APath;
}

std::string THttpListener::Requests() const {
    std::ifstream f(FLog);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

}  // namespace vt::test
