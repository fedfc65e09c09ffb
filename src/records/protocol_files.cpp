#include "records/protocol_files.h"

#include <filesystem>
#include <optional>

#include "platform/atomic_file.h"
#include "platform/link_free_files.h"
#include "platform/whole_file.h"

namespace corvane {

namespace {

// The lines a view keeps of the file, read a piece at a time: a protocol of a hundred
// megabytes costs the lines kept, not its size.
std::optional<ViewLines> ReadViewLines(const std::string& path, std::size_t limit) {
  ViewLinesBuilder lines(limit);
  try {
    if (!ReadFileInPieces(path, kProtocolFileLimit, [&lines](std::string_view piece) { lines.Add(piece); }))
      return std::nullopt;
  } catch (const std::system_error&) {
    return std::nullopt;
  }
  return lines.Finish();
}

bool Exists(const std::string& path) { return EntryExists(path); }

std::string BaseName(const std::string& path) { return std::filesystem::path(path).filename().string(); }

}  // namespace

void RotateProtocolFiles(const NameStamps& stamps, ExchangerProtocol& exchanger, SessionProtocol& session) {
  exchanger.SwitchTo(stamps.MakeDailyLogName(kExchangerLogPrefix));
  session.SwitchTo(stamps.MakeDailyLogName(kSessionLogPrefix));
}

void LoadSessionProtocol(SessionProtocol& protocol, const NameStamps& stamps, Model& model) {
  std::string file = protocol.FileName();
  if (!Exists(file)) return;
  model.TextChanged(ModelItem::kSessionProtocolName, BaseName(file));
  if (std::optional<ViewLines> lines = ReadViewLines(file, model.ViewLineLimit())) {
    model.ViewReplaced(ModelItem::kSessionProtocolView, *lines);
    return;
  }
  // Reopen the writer under a fresh daily name, then try once more.
  protocol.SwitchTo(stamps.MakeDailyLogName(kSessionLogPrefix));
  if (std::optional<ViewLines> lines = ReadViewLines(protocol.FileName(), model.ViewLineLimit()))
    model.ViewReplaced(ModelItem::kSessionProtocolView, *lines);
}

void LoadExchangerProtocol(const ExchangerProtocol& protocol, Model& model) {
  // The sweep and the test message write from their own threads: no line between the
  // read and the view's replacement.
  protocol.WithFileHeld([&model](const std::string& file) {
    if (!Exists(file)) return;
    model.TextChanged(ModelItem::kExchangerProtocolName, BaseName(file));
    if (std::optional<ViewLines> lines = ReadViewLines(file, model.ViewLineLimit()))
      model.ViewReplaced(ModelItem::kExchangerProtocolView, *lines);
  });
}

void ClearSessionProtocol(const SessionProtocol& protocol, Model& model) {
  model.ViewReplaced(ModelItem::kSessionProtocolView, "");
  // The writer keeps the file open from its first entry on and denies other writers: the
  // file then keeps its lines.
  if (protocol.IsOpen()) return;
  try {
    ReplaceFileAtomically(protocol.FileName(), "");
  } catch (const FileWriteError&) {
  }
}

void ClearExchangerProtocol(const ExchangerProtocol& protocol, Model& model) {
  // No line written between emptying the view and emptying the file.
  protocol.WithFileHeld([&model](const std::string& file) {
    model.ViewReplaced(ModelItem::kExchangerProtocolView, "");
    try {
      ReplaceFileAtomically(file, "");
    } catch (const FileWriteError&) {
    }
  });
}

}  // namespace corvane
