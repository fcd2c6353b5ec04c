// A real HTTP server on 127.0.0.1 (Python's http.server in a child process) serving a
// folder and recording every request it gets, for the tests that check that names
// never reach the network unless a caller asks for it.
#pragma once

#include <string>
#include <sys/types.h>

namespace vt::test {

class THttpListener {
public:
    // Serves AFolder; Port() is 0 when the server did not start. A silent one accepts
    // every connection and never answers.
    explicit THttpListener(const std::string& AFolder, bool ASilent = false);
    ~THttpListener();
    THttpListener(const THttpListener&) = delete;
    THttpListener& operator=(const THttpListener&) = delete;

    int Port() const { return FPort; }
    std::string Url(const std::string& APath) const;
    // The request lines received so far ("GET /a.wav HTTP/1.1"), one a line.
    std::string Requests() const;

private:
    std::string FLog;
    pid_t FPid = -1;
    int FPort = 0;
};

}  // namespace vt::test
