// A private redis-server for tests: a free loopback port and a Unix socket in a folder of
// its own, nothing saved, never the machine's own Redis. Stop and Start again keep the port
// and lose the data, as a restart without persistence does.
#pragma once

#include <memory>
#include <string>

#include "support/child_process.h"
#include "support/temp_folder.h"

namespace corvane::testing {

class RedisServer {
 public:
  RedisServer() { Start(); }

  void Start() {
    process_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{"/usr/bin/redis-server", "--port", std::to_string(port_), "--bind", "127.0.0.1",
                                 "--save", "", "--appendonly", "no", "--unixsocket", Socket(), "--unixsocketperm",
                                 "700", "--dir", folder_.Folder()},
        std::vector<std::string>{}, folder_.Folder() + "redis.out");
    WaitListening(port_);
  }
  void Stop() { process_.reset(); }  // SIGKILL: gone as a crash or a pulled cable leaves it

  unsigned Port() const { return port_; }
  std::string Address() const { return "127.0.0.1:" + std::to_string(port_); }
  std::string Socket() const { return folder_.Folder() + "redis.sock"; }

 private:
  TempFolder folder_;
  unsigned port_ = FreePort();
  std::unique_ptr<ChildProcess> process_;
};

}  // namespace corvane::testing
