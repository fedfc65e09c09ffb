#include "cluster/shared_lists.h"

#include <poll.h>
#include <pthread.h>

#include <csignal>
#include <stdexcept>

#include "cluster/change_wire.h"
#include "cluster/redis_link.h"
#include "platform/atomic_file.h"
#include "platform/connection.h"
#include "platform/whole_number.h"

namespace corvane {

namespace {

constexpr std::size_t kBatch = 256;                   // changes written in one round trip
constexpr std::size_t kSeedChunk = 1000;              // entries of one ZADD when a list is seeded
constexpr std::string_view kClaimSeconds = "172800";  // a period's claim outlives any period

bool IsPrefixCharacter(char c) { return c > ' ' && c < 0x7f; }

std::int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

bool IsOk(const RedisReply& reply) { return reply.type == RedisReply::Type::kStatus; }

}  // namespace

std::optional<ClusterSettings> ReadClusterSettings(const SettingsModel& settings) {
  const std::string redis = settings.Text(Setting::kClusterRedis);
  if (redis.empty()) return std::nullopt;
  ClusterSettings cluster;
  std::optional<RedisAddress> address = ParseRedisAddress(redis);
  if (!address) throw std::invalid_argument("[Cluster] Redis names no address (host:port, or a socket's path)");
  cluster.address = *address;
  cluster.password = settings.Text(Setting::kClusterPassword);
  std::optional<std::int32_t> database = ParseWholeNumber(settings.Text(Setting::kClusterDatabase));
  if (!database || *database < 0 || *database > 65535) {
    throw std::invalid_argument("[Cluster] Database is no number from 0 to 65535");
  }
  cluster.database = *database;
  cluster.prefix = settings.Text(Setting::kClusterPrefix);
  if (cluster.prefix.size() > 64 || !std::all_of(cluster.prefix.begin(), cluster.prefix.end(), IsPrefixCharacter)) {
    throw std::invalid_argument("[Cluster] Prefix must be at most 64 visible characters without blanks");
  }
  return cluster;
}

// The two links of one connection to Redis: commands, and the channel of changes.
class SharedLists::Session {
  const ClusterSettings& settings_;
  const Timeouts& timeouts_;

 public:
  Session(const ClusterSettings& settings, const Timeouts& timeouts, const CancelSignal& stop)
      : settings_(settings),
        timeouts_(timeouts),
        commands(settings.address, timeouts.connect, stop),
        messages(settings.address, timeouts.connect, stop) {
    Open(commands);
    Open(messages);
    RedisReply subscribed = messages.Command({"SUBSCRIBE", Channel()}, timeouts.command);
    if (subscribed.type != RedisReply::Type::kArray) throw RedisError("Redis refused SUBSCRIBE: " + subscribed.text);
  }

  // A reply that is an error ends the connection: whatever asked is tried again later.
  RedisReply Command(const std::vector<std::string>& words) {
    return Checked(commands.Command(words, timeouts_.command));
  }
  std::vector<RedisReply> Exchange(std::size_t count) {
    std::vector<RedisReply> replies = commands.Exchange(count, timeouts_.command);
    for (const RedisReply& reply : replies) Checked(reply);
    return replies;
  }
  std::string Channel() const { return settings_.prefix + "changes"; }

  RedisLink commands;
  RedisLink messages;

 private:
  static const RedisReply& Checked(const RedisReply& reply) {
    if (reply.IsError()) throw RedisError("Redis: " + reply.text);
    return reply;
  }
  void Open(RedisLink& link) {
    // The password goes to Redis alone: no error text here holds it.
    if (!settings_.password.empty() && link.Command({"AUTH", settings_.password}, timeouts_.command).IsError()) {
      throw RedisError("Redis refused the password ([Cluster] Password)");
    }
    if (settings_.database != 0 &&
        link.Command({"SELECT", std::to_string(settings_.database)}, timeouts_.command).IsError()) {
      throw RedisError("Redis has no database " + std::to_string(settings_.database));
    }
  }
};

SharedLists::SharedLists(std::array<SharedList*, kSharedListCount> lists, Model& model, const NameStamps& stamps,
                         Timeouts timeouts, std::function<void(State)> on_state)
    : lists_(lists), model_(model), stamps_(stamps), timeouts_(timeouts), on_state_(std::move(on_state)) {}

SharedLists::~SharedLists() { Stop(); }

void SharedLists::Configure(const SettingsModel& settings) {
  std::optional<ClusterSettings> wanted;
  try {
    wanted = ReadClusterSettings(settings);
  } catch (const std::invalid_argument& error) {
    Stop();
    const std::string line = std::string("Shared lists: ") + error.what() + "; the lists are this gateway's alone";
    model_.Diagnostic(line);
    model_.TextChanged(ModelItem::kClusterStatus, line);
    return;
  }
  const bool running = thread_.joinable();
  if (running && wanted && running_ && wanted->address == running_->address && wanted->password == running_->password &&
      wanted->database == running_->database && wanted->prefix == running_->prefix) {
    return;
  }
  Stop();
  if (!wanted) return;
  running_ = wanted;
  stop_.Clear();
  queue_.SetTaking(true);
  thread_ = std::thread([this, cluster = *wanted] { Run(cluster); });
}

void SharedLists::Stop() {
  if (thread_.joinable()) {
    stop_.Raise();
    thread_.join();
  }
  queue_.SetTaking(false);
  running_.reset();
  if (state_.load() != State::kOff) SetState(State::kOff, {}, {});
}

std::string SharedLists::Key(const std::string& prefix, SharedListName list) {
  return prefix + "list:" + std::string(WireNameOf(list));
}

void SharedLists::SetState(State state, const std::string& where, const std::string& detail) {
  const State before = state_.exchange(state);
  if (before == state) return;
  std::string line;
  switch (state) {
    case State::kConnected: line = "Shared lists: connected to Redis " + where + " since " + stamps_.Now(); break;
    case State::kDisconnected:
      line = "Shared lists: Redis " + where + " not reachable since " + stamps_.Now() + " (" + detail +
             "); the lists go on here and their changes wait";
      break;
    case State::kOff: line = "Shared lists: off"; break;
  }
  model_.Diagnostic(line);
  model_.TextChanged(ModelItem::kClusterStatus, line);
  if (on_state_) on_state_(state);
}

void SharedLists::Run(const ClusterSettings& cluster) {
  // hiredis writes with write(2): a link Redis closed must fail that write, not end the
  // program. SIGPIPE of a write is this thread's own.
  sigset_t pipe{};
  sigemptyset(&pipe);
  sigaddset(&pipe, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
  const std::string where = cluster.address.Text();
  while (!stop_.Raised()) {
    try {
      Session session(cluster, timeouts_, stop_);
      Seed(session, cluster.prefix);
      WriteQueued(session, cluster.prefix);
      for (SharedListName list : kSharedLists) Reload(session, cluster.prefix, list);
      SetState(State::kConnected, where, {});
      Serve(session, cluster.prefix);
    } catch (const RedisError& error) {
      SetState(State::kDisconnected, where, error.what());
    } catch (const Cancelled&) {
      return;
    }
    pollfd stop{stop_.Descriptor(), POLLIN, 0};
    ::poll(&stop, 1, static_cast<int>(timeouts_.retry.count()));
  }
}

void SharedLists::Serve(Session& session, const std::string& prefix) {
  auto quiet_since = std::chrono::steady_clock::now();
  while (true) {
    SayDropped();
    queue_.Arrived().Clear();
    if (queue_.Size() > 0) {
      WriteQueued(session, prefix);
      quiet_since = std::chrono::steady_clock::now();
    }
    while (std::optional<RedisReply> message = session.messages.Next(std::chrono::milliseconds(0))) {
      ApplyMessage(*message);
    }
    // A change that came while the others were written is written before any wait.
    if (queue_.Size() > 0) continue;
    const auto quiet =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - quiet_since);
    if (quiet >= timeouts_.ping) {
      // A Redis gone without a word (a cable, a machine) shows here, not at the next change.
      session.Command({"PING"});
      quiet_since = std::chrono::steady_clock::now();
      continue;
    }
    pollfd ready[3] = {{session.messages.Descriptor(), POLLIN, 0},
                       {queue_.Arrived().Descriptor(), POLLIN, 0},
                       {stop_.Descriptor(), POLLIN, 0}};
    if (::poll(ready, 3, static_cast<int>((timeouts_.ping - quiet).count())) < 0 && errno != EINTR) {
      throw RedisError("poll failed");
    }
    if ((ready[2].revents & POLLIN) != 0) throw Cancelled("Cancelled");
  }
}

void SharedLists::Seed(Session& session, const std::string& prefix) {
  // Redis without this office's lists (new, or restarted without its data): the lists of
  // the first gateway to come go there, whole and at once, so nobody reads half of them.
  // Two gateways at the same moment seed the union of their lists.
  if (session.Command({"EXISTS", prefix + "seeded"}).integer != 0) return;
  session.commands.Append({"MULTI"});
  std::size_t commands = 1;
  std::int64_t score = NowMs() - static_cast<std::int64_t>(kSharedListCount * 10 * kDefaultSharedBound);
  for (std::size_t i = 0; i < kSharedListCount; ++i) {
    std::vector<std::string> entries = lists_[i]->SharedEntries();
    std::vector<std::string> words;
    auto flush = [&] {
      if (words.size() <= 3) return;
      session.commands.Append(words);
      ++commands;
      words.clear();
    };
    for (std::string& entry : entries) {
      if (words.empty()) words = {"ZADD", Key(prefix, kSharedLists[i]), "NX"};
      // What the others would refuse is never shared.
      if (!IsSharedEntry(kSharedLists[i], entry)) continue;
      words.push_back(std::to_string(score++));  // oldest first: the order of age stays
      words.push_back(std::move(entry));
      if (words.size() >= 3 + 2 * kSeedChunk) flush();
    }
    flush();
  }
  session.commands.Append({"SET", prefix + "seeded", stamps_.Now()});
  session.commands.Append({"EXEC"});
  session.Exchange(commands + 2);
}

void SharedLists::WriteQueued(Session& session, const std::string& prefix) {
  while (true) {
    std::vector<ChangeQueue::Queued> batch = queue_.Front(kBatch);
    if (batch.empty()) return;
    if (batch.front().change.kind == ListChange::Kind::kClaimClear) {
      Claim(session, prefix, batch.front());
      queue_.DropThrough(batch.front().number);
      continue;
    }
    std::size_t commands = 0;
    std::uint64_t last = 0;
    for (const ChangeQueue::Queued& queued : batch) {
      const ListChange& change = queued.change;
      if (change.kind == ListChange::Kind::kClaimClear) break;  // in a round trip of its own
      const std::string key = Key(prefix, change.list);
      switch (change.kind) {
        case ListChange::Kind::kAdd:
          session.commands.Append({"ZADD", key, "NX", std::to_string(queued.at_ms), change.entry});
          break;
        case ListChange::Kind::kRemove: session.commands.Append({"ZREM", key, change.entry}); break;
        default: session.commands.Append({"DEL", key}); break;
      }
      session.commands.Append({"PUBLISH", session.Channel(), EncodeChange(change)});
      commands += 2;
      last = queued.number;
    }
    session.Exchange(commands);
    queue_.DropThrough(last);
  }
}

void SharedLists::Claim(Session& session, const std::string& prefix, const ChangeQueue::Queued& queued) {
  const SharedListName list = queued.change.list;
  const std::string claim = prefix + "cleared:" + std::string(WireNameOf(list)) + ":" + queued.change.entry;
  if (IsOk(session.Command({"SET", claim, stamps_.Now(), "NX", "EX", std::string(kClaimSeconds)}))) {
    session.commands.Append({"DEL", Key(prefix, list)});
    session.commands.Append({"PUBLISH", session.Channel(), EncodeChange({list, ListChange::Kind::kClear, {}})});
    session.Exchange(2);
    return;
  }
  // Another gateway cleared this period's list: its list, since grown again, is the one.
  // The claim is settled, so the reload does not clear again for it.
  queue_.DropThrough(queued.number);
  Reload(session, prefix, list);
}

void SharedLists::Reload(Session& session, const std::string& prefix, SharedListName name) {
  SharedList& list = *lists_[static_cast<std::size_t>(name)];
  const std::size_t bound = list.SharedBound();
  const std::string key = Key(prefix, name);
  const long long held = session.Command({"ZCARD", key}).integer;
  // The newest entries within the bound, oldest first.
  RedisReply range = session.Command({"ZRANGE", key, "-" + std::to_string(bound), "-1"});
  if (range.type != RedisReply::Type::kArray) throw RedisError("Redis: " + key + " is no sorted set");
  std::vector<std::string> entries;
  entries.reserve(range.elements.size());
  std::size_t refused = 0;
  for (RedisReply& element : range.elements) {
    if (element.type == RedisReply::Type::kString && IsSharedEntry(name, element.text)) {
      entries.push_back(std::move(element.text));
    } else {
      ++refused;
    }
  }
  const std::string what = "Shared lists: " + std::string(WireNameOf(name)) + " in Redis ";
  if (held > static_cast<long long>(bound)) {
    model_.Diagnostic(what + "holds " + std::to_string(held) + " entries, more than the " + std::to_string(bound) +
                      " this gateway takes: the newest are taken");
  }
  if (refused > 0) model_.Diagnostic(what + "holds " + std::to_string(refused) + " entries that are none: refused");
  try {
    list.ReplaceShared(std::move(entries), [this, name] { return queue_.PendingOf(name); });
  } catch (const FileWriteError& error) {
    model_.Diagnostic(error.what());  // the list is changed in memory; its file follows later
  }
}

void SharedLists::ApplyMessage(const RedisReply& reply) {
  // ["message", channel, payload]; the subscription's own confirmations are not changes.
  if (reply.type != RedisReply::Type::kArray || reply.elements.size() != 3 || reply.elements[0].text != "message") {
    return;
  }
  std::optional<ListChange> change = DecodeChange(reply.elements[2].text);
  if (!change) {
    if (std::optional<std::size_t> unsaid = refusals_.Count("change")) {
      model_.Diagnostic("Shared lists: a message on the channel that is no valid change was refused (" +
                        std::to_string(*unsaid) + " since the last notice)");
    }
    return;
  }
  try {
    lists_[static_cast<std::size_t>(change->list)]->ApplyShared(*change);
  } catch (const FileWriteError& error) {
    model_.Diagnostic(error.what());
  }
}

void SharedLists::SayDropped() {
  const std::size_t dropped = queue_.TakeDropped();
  if (dropped == 0) return;
  if (std::optional<std::size_t> unsaid = drops_.Count("queue", dropped)) {
    model_.Diagnostic("Shared lists: " + std::to_string(*unsaid) + " changes waiting for Redis were dropped, the " +
                      "oldest (at most " + std::to_string(ChangeQueue::kDefaultBound) +
                      " wait); a reload brings the lists in step");
  }
}

}  // namespace corvane
