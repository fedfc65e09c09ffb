// SMTP load generator for loopback benchmarks.
//   smtp_load send PORT CLIENTS MESSAGES  - each client sends MESSAGES small messages over
//                                           one connection; prints messages per second
//   smtp_load intake PORT CLIENTS MESSAGES - as send, with messages of about 2 KB
//   smtp_load idle PORT SESSIONS SECONDS  - holds SESSIONS greeted connections open
//   smtp_load rcpt PORT SOURCE_IP COUNT   - one session from SOURCE_IP: MAIL FROM, then COUNT
//                                           RCPT TO (a new transaction every 50); prints the
//                                           median and 95th percentile latency of the RCPT
//                                           TO replies after the first, and the rate of all
//   smtp_load newkeys PORT SOURCE_IP COUNT - as rcpt, but every RCPT TO names a new
//                                           recipient: a new grey list key each (451)
//   smtp_load grey PORT CLIENTS MESSAGES  - each message from a new sender: greylisted,
//                                           retried, sent; prints messages per second
//   smtp_load rcpts PORT CLIENTS COUNT    - each client: MAIL FROM, then COUNT RCPT TO (a
//                                           new transaction every 50); prints RCPT TO
//                                           replies per second
//   smtp_load newrcpts PORT CLIENTS COUNT - as rcpts, but every RCPT TO names a recipient
//                                           no client named before (a new grey list key
//                                           each); every 250 or 451 counts as a reply;
//                                           prints replies per second and their codes
//   smtp_load burst PORT CLIENTS TIMEOUT  - CLIENTS connect at the same moment, each waits
//                                           at most TIMEOUT seconds for its greeting; prints
//                                           the greeting latency p50/p99/max and how many
//                                           never got one (stranded)
//   smtp_load tls PORT CLIENTS SESSIONS   - each client opens SESSIONS sessions one after
//                                           another: EHLO, STARTTLS, the handshake, EHLO
//                                           again, QUIT; prints handshakes per second
//   smtp_load tlsidle PORT SESSIONS SECONDS - holds SESSIONS sessions open after the TLS
//                                           handshake and the EHLO over it
//   smtp_load dns PORT NAME COUNT         - COUNT A queries for NAME to a DNS server on
//                                           loopback, one after another; prints the median
//                                           and 95th percentile round trip
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

class Client {
 public:
  explicit Client(unsigned port, const char* source = nullptr) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    if (source != nullptr) {
      sockaddr_in local{};
      local.sin_family = AF_INET;
      inet_pton(AF_INET, source, &local.sin_addr);
      bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local);
    }
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      throw std::runtime_error("connect failed");
    }
    int one = 1;
    setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  }
  ~Client() {
    if (ssl_ != nullptr) SSL_free(ssl_);
    close(fd_);
  }

  // After "220" to STARTTLS: the handshake; the bytes go over TLS from now on.
  void StartTls(SSL_CTX* context) {
    ssl_ = SSL_new(context);
    SSL_set_fd(ssl_, fd_);
    if (SSL_connect(ssl_) != 1) throw std::runtime_error("handshake failed");
  }

  // Sends `line` (may be empty) and reads one whole reply; returns its code.
  int Exchange(const std::string& bytes) {
    if (!bytes.empty()) {
      const bool sent =
          ssl_ != nullptr
              ? SSL_write(ssl_, bytes.data(), static_cast<int>(bytes.size())) == static_cast<int>(bytes.size())
              : send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
      if (!sent) throw std::runtime_error("send failed");
    }
    while (true) {
      std::size_t lf;
      while ((lf = buffer_.find('\n')) != std::string::npos) {
        std::string line = buffer_.substr(0, lf);
        buffer_.erase(0, lf + 1);
        if (line.size() >= 4 && line[3] == '-') continue;
        return std::atoi(line.c_str());
      }
      char chunk[4096];
      ssize_t n = ssl_ != nullptr ? SSL_read(ssl_, chunk, sizeof chunk) : recv(fd_, chunk, sizeof chunk, 0);
      if (n <= 0) throw std::runtime_error("connection closed");
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
  }

 private:
  int fd_;
  SSL* ssl_ = nullptr;
  std::string buffer_;
};

SSL_CTX* ClientContext() {
  SSL_CTX* context = SSL_CTX_new(TLS_client_method());
  SSL_CTX_set_verify(context, SSL_VERIFY_NONE, nullptr);  // the server's cost is measured, not trust
  return context;
}

// One session up to EHLO over TLS.
std::unique_ptr<Client> TlsSession(unsigned port, SSL_CTX* context) {
  auto client = std::make_unique<Client>(port);
  if (client->Exchange("") != 220 || client->Exchange("EHLO bench.example\r\n") != 250 ||
      client->Exchange("STARTTLS\r\n") != 220) {
    throw std::runtime_error("no STARTTLS");
  }
  client->StartTls(context);
  if (client->Exchange("EHLO bench.example\r\n") != 250) throw std::runtime_error("no EHLO over TLS");
  return client;
}

int Tls(unsigned port, int clients, int sessions) {
  SSL_CTX* context = ClientContext();
  std::atomic<int> done{0};
  std::atomic<int> failed{0};
  auto start = std::chrono::steady_clock::now();
  std::vector<std::thread> threads;
  for (int c = 0; c < clients; ++c) {
    threads.emplace_back([&] {
      for (int s = 0; s < sessions; ++s) {
        try {
          TlsSession(port, context)->Exchange("QUIT\r\n");
          ++done;
        } catch (const std::exception&) {
          ++failed;
        }
      }
    });
  }
  for (auto& t : threads) t.join();
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("%d handshakes in %.3f s: %.0f handshakes/s (%d failed)\n", done.load(), seconds, done / seconds,
              failed.load());
  SSL_CTX_free(context);
  return failed == 0 ? 0 : 1;
}

int TlsIdle(unsigned port, int sessions, int seconds) {
  SSL_CTX* context = ClientContext();
  std::vector<std::unique_ptr<Client>> open;
  for (int s = 0; s < sessions; ++s) open.push_back(TlsSession(port, context));
  std::printf("%d TLS sessions open\n", sessions);
  std::fflush(stdout);
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  open.clear();
  SSL_CTX_free(context);
  return 0;
}

const std::string kMessage =
    "From: load@bench.example\r\nTo: office@bench.example\r\nSubject: load test\r\n\r\n"
    "A small message of a few lines, as a typical short mail would be.\r\n"
    "Second line of the body.\r\nThird line.\r\n.\r\n";

// Connects the clients one after another and reads their greetings, so a burst of
// connections does not overflow the server's listen backlog of 15.
std::vector<std::unique_ptr<Client>> ConnectAll(unsigned port, int clients) {
  std::vector<std::unique_ptr<Client>> all;
  for (int c = 0; c < clients; ++c) {
    all.push_back(std::make_unique<Client>(port));
    all.back()->Exchange("");
  }
  return all;
}

// Runs `one` `count` times for every client, each client on its own thread and
// connection (after EHLO and `begin`), and prints the rate of the runs that returned true,
// counted as `unit`.
int RunClients(unsigned port, int clients, int count, const std::function<bool(Client&)>& one,
               const char* unit = "messages", const std::function<void(Client&)>& begin = {}) {
  std::atomic<int> delivered{0};
  std::atomic<int> failed{0};
  auto connected = ConnectAll(port, clients);
  auto start = std::chrono::steady_clock::now();
  std::vector<std::thread> threads;
  for (int c = 0; c < clients; ++c) {
    threads.emplace_back([&, c] {
      try {
        Client& client = *connected[c];
        client.Exchange("EHLO bench.example\r\n");
        if (begin) begin(client);
        for (int m = 0; m < count; ++m) (one(client) ? delivered : failed)++;
        client.Exchange("QUIT\r\n");
      } catch (const std::exception&) {
        failed++;
      }
    });
  }
  for (auto& t : threads) t.join();
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("%d %s in %.3f s: %.0f %s/s (%d failed)\n", delivered.load(), unit, seconds, delivered / seconds, unit,
              failed.load());
  return failed == 0 ? 0 : 1;
}

// About 2 KB: the headers of a plain office mail and a page of text.
std::string MessageOf2K() {
  std::string text =
      "From: Load Test <load@bench.example>\r\nTo: office@bench.example\r\nSubject: quarterly figures\r\n"
      "Date: Mon, 14 Dec 2026 10:00:00 +0000\r\nMessage-ID: <load@bench.example>\r\n\r\n";
  while (text.size() < 2048 - 80) text += "A line of an ordinary business letter, plain text, nothing blocked.\r\n";
  return text + ".\r\n";
}

int Send(unsigned port, int clients, int messages, const std::string& message = kMessage) {
  return RunClients(port, clients, messages, [&message](Client& client) {
    return client.Exchange("MAIL FROM:<load@bench.example>\r\n") == 250 &&
           client.Exchange("RCPT TO:<office@bench.example>\r\n") == 250 && client.Exchange("DATA\r\n") == 354 &&
           client.Exchange(message) == 250;
  });
}

int Idle(unsigned port, int sessions, int seconds) {
  auto open = ConnectAll(port, sessions);
  std::printf("%d sessions open\n", sessions);
  std::fflush(stdout);
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  return 0;
}

int Rcpt(unsigned port, const char* source, int count, bool new_keys = false) {
  Client client(port, source);
  client.Exchange("");
  client.Exchange("EHLO bench.example\r\n");
  if (client.Exchange("MAIL FROM:<load@bench.example>\r\n") != 250) return 1;
  std::vector<double> micros;
  int last = 0;
  const auto began = std::chrono::steady_clock::now();
  for (int i = 0; i <= count; ++i) {
    // A transaction takes 100 recipients: a new one begins well before (not timed).
    if (i > 0 && i % 50 == 0 &&
        (client.Exchange("RSET\r\n") != 250 || client.Exchange("MAIL FROM:<load@bench.example>\r\n") != 250)) {
      return 1;
    }
    // The process id keeps the keys of one run apart from those of the runs before.
    std::string rcpt = new_keys
                           ? "RCPT TO:<n" + std::to_string(getpid()) + "-" + std::to_string(i) + "@bench.example>\r\n"
                           : std::string("RCPT TO:<office@bench.example>\r\n");
    auto start = std::chrono::steady_clock::now();
    last = client.Exchange(rcpt);
    auto took = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
    if (i > 0) micros.push_back(took);  // the first may differ (a new spam client's lookup)
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
  std::sort(micros.begin(), micros.end());
  std::printf("%d RCPT TO from %s (reply %d): median %.0f us, p95 %.0f us, %.0f RCPT/s\n", count, source, last,
              micros[micros.size() / 2], micros[micros.size() * 95 / 100], (count + 1) / seconds);
  return 0;
}

int Grey(unsigned port, int clients, int messages) {
  std::atomic<int> next_sender{0};
  return RunClients(port, clients, messages, [&next_sender](Client& client) {
    // The process id keeps the senders of a warm-up run apart from the measured run's.
    std::string mail =
        "MAIL FROM:<s" + std::to_string(getpid()) + "-" + std::to_string(next_sender++) + "@bench.example>\r\n";
    return client.Exchange(mail) == 250 && client.Exchange("RCPT TO:<office@bench.example>\r\n") == 451 &&
           client.Exchange(mail) == 250 && client.Exchange("RCPT TO:<office@bench.example>\r\n") == 250 &&
           client.Exchange("DATA\r\n") == 354 && client.Exchange(kMessage) == 250;
  });
}

int Rcpts(unsigned port, int clients, int count) {
  return RunClients(
      port, clients, count,
      [](Client& client) {
        // A transaction takes 100 recipients: a new one begins every 50.
        thread_local int in_transaction = 0;
        if (++in_transaction > 50) {
          in_transaction = 1;
          if (client.Exchange("RSET\r\n") != 250 || client.Exchange("MAIL FROM:<load@bench.example>\r\n") != 250) {
            return false;
          }
        }
        return client.Exchange("RCPT TO:<office@bench.example>\r\n") == 250;
      },
      "RCPT",
      [](Client& client) {
        if (client.Exchange("MAIL FROM:<load@bench.example>\r\n") != 250) throw std::runtime_error("MAIL");
      });
}

int NewRcpts(unsigned port, int clients, int count) {
  std::atomic<int> next_recipient{0};
  std::vector<std::atomic<int>> codes(600);
  const int result = RunClients(
      port, clients, count,
      [&](Client& client) {
        // A transaction takes 100 recipients: a new one begins every 50.
        thread_local int in_transaction = 0;
        if (++in_transaction > 50) {
          in_transaction = 1;
          if (client.Exchange("RSET\r\n") != 250 || client.Exchange("MAIL FROM:<load@bench.example>\r\n") != 250) {
            return false;
          }
        }
        // The process id keeps the recipients of one run apart from those of the runs before.
        const int code = client.Exchange("RCPT TO:<n" + std::to_string(getpid()) + "-" +
                                         std::to_string(next_recipient++) + "@bench.example>\r\n");
        if (code >= 0 && code < 600) codes[static_cast<std::size_t>(code)]++;
        return code == 250 || code == 451;
      },
      "RCPT",
      [](Client& client) {
        if (client.Exchange("MAIL FROM:<load@bench.example>\r\n") != 250) throw std::runtime_error("MAIL");
      });
  std::printf("replies:");
  for (std::size_t code = 0; code < codes.size(); ++code) {
    if (codes[code] > 0) std::printf(" %zu x %d", code, codes[code].load());
  }
  std::printf("\n");
  return result;
}

int Burst(unsigned port, int clients, int timeout_seconds) {
  std::vector<double> millis(static_cast<std::size_t>(clients), -1);
  std::atomic<int> ready{0};
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  for (int c = 0; c < clients; ++c) {
    threads.emplace_back([&, c] {
      ++ready;
      while (!go) std::this_thread::yield();
      auto start = std::chrono::steady_clock::now();
      int fd = socket(AF_INET, SOCK_STREAM, 0);
      timeval limit{timeout_seconds, 0};
      setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
      setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
      sockaddr_in addr{};
      addr.sin_family = AF_INET;
      addr.sin_port = htons(static_cast<uint16_t>(port));
      addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      char greeting[512];
      if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
          recv(fd, greeting, sizeof greeting, 0) > 0) {
        millis[static_cast<std::size_t>(c)] =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
      }
      close(fd);
    });
  }
  while (ready < clients) std::this_thread::yield();
  go = true;
  for (auto& t : threads) t.join();
  std::vector<double> got;
  for (double m : millis) {
    if (m >= 0) got.push_back(m);
  }
  std::sort(got.begin(), got.end());
  int stranded = clients - static_cast<int>(got.size());
  if (got.empty()) {
    std::printf("%d clients: none greeted (%d stranded)\n", clients, stranded);
    return 1;
  }
  std::printf("%d clients at once: greeting p50 %.1f ms, p99 %.1f ms, max %.1f ms, %d stranded\n", clients,
              got[got.size() / 2], got[std::min(got.size() - 1, got.size() * 99 / 100)], got.back(), stranded);
  return 0;
}

// A plain A query, built here so the reference shares no code with the server.
int Dns(unsigned port, const std::string& name, int count) {
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return 1;
  timeval limit{2, 0};  // a lost reply fails the run instead of hanging it
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  std::string query("\0\0\1\0\0\1\0\0\0\0\0\0", 12);
  std::size_t start = 0;
  while (start <= name.size()) {
    std::size_t dot = std::min(name.find('.', start), name.size());
    query += static_cast<char>(dot - start);
    query += name.substr(start, dot - start);
    start = dot + 1;
  }
  query += std::string("\0\0\1\0\1", 5);
  std::vector<double> micros;
  char reply[4096];
  for (int i = 0; i <= count; ++i) {
    query[0] = static_cast<char>(i >> 8);
    query[1] = static_cast<char>(i);
    auto begin = std::chrono::steady_clock::now();
    send(fd, query.data(), query.size(), 0);
    if (recv(fd, reply, sizeof reply, 0) <= 0) return 1;
    auto took = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - begin).count();
    if (i > 0) micros.push_back(took);
  }
  close(fd);
  std::sort(micros.begin(), micros.end());
  std::printf("%d queries for %s: median %.0f us, p95 %.0f us\n", count, name.c_str(), micros[micros.size() / 2],
              micros[micros.size() * 95 / 100]);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: smtp_load send|idle PORT N M\n");
    return 2;
  }
  std::string mode = argv[1];
  unsigned port = static_cast<unsigned>(std::atoi(argv[2]));
  int n = std::atoi(argv[3]);
  int m = std::atoi(argv[4]);
  if (mode == "rcpt") return Rcpt(port, argv[3], m);
  if (mode == "newkeys") return Rcpt(port, argv[3], m, true);
  if (mode == "grey") return Grey(port, n, m);
  if (mode == "rcpts") return Rcpts(port, n, m);
  if (mode == "newrcpts") return NewRcpts(port, n, m);
  if (mode == "burst") return Burst(port, n, m);
  if (mode == "dns") return Dns(port, argv[3], m);
  if (mode == "tls") return Tls(port, n, m);
  if (mode == "tlsidle") return TlsIdle(port, n, m);
  if (mode == "intake") return Send(port, n, m, MessageOf2K());
  return mode == "send" ? Send(port, n, m) : Idle(port, n, m);
}
