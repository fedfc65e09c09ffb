// The byte stream under one SMTP session: a TCP socket in the program, memory in the fuzzer.
#pragma once

#include <chrono>
#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>

namespace corvane {

// The stream ended or broke; the session cannot go on.
struct ConnectionError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Nothing arrived within the time allowed.
struct ReadTimeout : ConnectionError {
  using ConnectionError::ConnectionError;
};

// The peer did not take the bytes within the time allowed.
struct WriteTimeout : ConnectionError {
  using ConnectionError::ConnectionError;
};

// The program is stopping: the wait was given up.
struct Cancelled : ConnectionError {
  using ConnectionError::ConnectionError;
};

struct Endpoint {
  std::string ip;  // dotted-decimal IPv4
  unsigned port = 0;
};

class Connection {
 public:
  virtual ~Connection() = default;

  // Reads what is there, up to `size` bytes, waiting at most `timeout` for the first byte.
  // Returns 0 when the peer has closed. Throws ReadTimeout or ConnectionError.
  virtual std::size_t Read(char* buffer, std::size_t size, std::chrono::milliseconds timeout) = 0;

  // Writes all bytes as one network write, within `timeout` in all. Throws WriteTimeout or
  // ConnectionError.
  virtual void Write(std::string_view bytes, std::chrono::milliseconds timeout) = 0;

  // Ends the stream in both directions; a blocked Read returns. Safe from another thread.
  virtual void Shutdown() = 0;

  virtual Endpoint Peer() const = 0;
  virtual Endpoint Local() const = 0;
};

}  // namespace corvane
