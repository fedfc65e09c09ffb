#include "delivery/envelope_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <system_error>

#include "delivery/exchanger_client.h"
#include "platform/atomic_file.h"
#include "platform/file_io.h"
#include "platform/link_free_files.h"
#include "platform/whole_file.h"

namespace corvane {

namespace {

constexpr std::string_view kMailLine = "MAIL FROM:<";
constexpr std::string_view kRcptLine = "RCPT TO:<";
// Far beyond any envelope the server accepts; a larger file is not one of ours.
constexpr std::size_t kMaxEnvelopeFile = 8 * 1024 * 1024;

// The address of one line "<prefix>address>", or throws.
std::string AddressOf(std::string_view line, std::string_view prefix) {
  // Both prefixes end in '<', so one character cannot meet both tests and the length below cannot
  // wrap: "RCPT TO:<a@b>" has 13 characters, less 9 and 1 leaves 3.
  if (!line.starts_with(prefix) || !line.ends_with('>')) {
    throw EnvelopeFileError("not an envelope line: " + std::string(line.substr(0, 80)));
  }
  std::string address(line.substr(prefix.size(), line.size() - prefix.size() - 1));
  if (!IsSafeMailbox(address)) throw EnvelopeFileError("an address that could change a command");
  return address;
}

}  // namespace

std::string FormatEnvelopeFile(const std::string& sender, const std::vector<std::string>& recipients) {
  if (recipients.empty()) throw EnvelopeFileError("no recipient");
  // There is no test for an empty sender, unlike for the recipients: SMTP allows MAIL FROM:<>.
  if (!IsSafeMailbox(sender)) throw EnvelopeFileError("an address that could change a command");
  std::string text = std::string(kMailLine) + sender + ">\n";
  for (const auto& r : recipients) {
    if (r.empty() || !IsSafeMailbox(r)) throw EnvelopeFileError("an address that could change a command");
    text += std::string(kRcptLine) + r + ">\n";
  }
  return text;
}

Envelope ParseEnvelopeFile(std::string_view text) {
  if (text.size() > kMaxEnvelopeFile) throw EnvelopeFileError("too large");
  // Besides catching a cut last line, this ensures that each find in the loop meets a line feed,
  // so lf + 1 never wraps.
  if (!text.ends_with('\n')) throw EnvelopeFileError("cut short");
  Envelope envelope;
  envelope.from_smtp = true;
  bool first = true;
  while (!text.empty()) {
    std::size_t lf = text.find('\n');
    std::string_view line = text.substr(0, lf);
    text.remove_prefix(lf + 1);
    if (first) {
      envelope.sender = AddressOf(line, kMailLine);
      first = false;
    } else {
      std::string recipient = AddressOf(line, kRcptLine);
      if (recipient.empty()) throw EnvelopeFileError("an empty recipient");
      envelope.recipients.push_back(std::move(recipient));
    }
  }
  if (envelope.recipients.empty()) throw EnvelopeFileError("no recipient");
  return envelope;
}

int WriteEnvelopeFile(const std::string& path, std::string_view text, bool flush) {
  const std::filesystem::path where(path);
  UniqueFd folder = OpenFolderBase(where.parent_path().string());
  if (!folder) return errno;
  return WriteNewFileAt(folder.Get(), where.filename().string(), text, flush);
}

namespace {
constexpr std::size_t kMaxAttribute = 64 * 1024;

// The attribute's text of the file open as `fd`, or nullopt when it has none.
std::optional<std::string> ReadAttributeOf(const UniqueFd& fd, const std::string& path) {
  if (!fd) throw FileError(errno, "Cannot read the envelope of \"" + path + "\"");
  // Most envelopes fit a small buffer; the kernel sets aside as much as it is offered, so the
  // most one attribute can hold (64 KiB on the file systems we know) is asked only for more.
  std::array<char, 4096> small;  // NOLINT(cppcoreguidelines-pro-type-member-init): read into
  ssize_t n = ::fgetxattr(fd.Get(), kEnvelopeAttribute, small.data(), small.size());
  if (n >= 0) return std::string(small.data(), static_cast<std::size_t>(n));
  std::string value;
  if (errno == ERANGE) {
    value.resize(kMaxAttribute);
    n = ::fgetxattr(fd.Get(), kEnvelopeAttribute, value.data(), value.size());
    if (n >= 0) {
      value.resize(static_cast<std::size_t>(n));
      return value;
    }
  }
  if (errno == ENODATA || errno == ENOTSUP) return std::nullopt;
  if (errno == ERANGE) throw EnvelopeFileError("too large");
  throw std::system_error(errno, std::generic_category(), "Cannot read the envelope of \"" + path + "\"");
}

std::optional<std::string> ReadAttribute(const std::string& path) {
  return ReadAttributeOf(OpenFile(path, O_RDONLY), path);
}

// What makes a file no envelope (a link, a FIFO, too large) is the envelope's fault, not the disk's.
template <typename Read>
std::optional<std::string> ReadAsEnvelope(const Read& read) {
  try {
    return read();
  } catch (const std::system_error& error) {
    switch (error.code().value()) {
      case ELOOP: throw EnvelopeFileError("a link");
      case kNotRegularFile: throw EnvelopeFileError("not a file");
      case EFBIG: throw EnvelopeFileError("too large");
      default: throw;
    }
  }
}
}  // namespace

// The file's text, or nullopt when there is none; only a regular file, read within bound.
std::optional<std::string> ReadBoundedFile(const std::string& path) {
  return ReadAsEnvelope([&] { return ReadWholeFile(path, kMaxEnvelopeFile); });
}

std::optional<Envelope> ReadKeptEnvelope(const std::string& spool_file) {
  std::optional<std::string> text = ReadAttribute(spool_file);
  // Only a missing attribute leads here; one that does not parse throws below and is not replaced
  // by the file's text.
  if (!text) text = ReadBoundedFile(EnvelopeFileOf(spool_file));
  if (!text) return std::nullopt;
  return ParseEnvelopeFile(*text);
}

CopyOutcome KeepEnvelopeCopy(const std::string& spool_file, std::optional<std::string>* read) {
  const UniqueFd folder = OpenFolderBase(std::filesystem::path(spool_file).parent_path().string());
  if (!folder) return CopyOutcome::kFailed;
  try {
    std::optional<std::string> attribute = ReadEnvelopeAttributeAt(folder.Get(), spool_file);
    if (read != nullptr) *read = attribute;
    if (!attribute) return CopyOutcome::kNone;
    return WriteEnvelopeCopyAt(folder.Get(), spool_file, *attribute);
  } catch (const std::exception&) {
    return CopyOutcome::kFailed;
  }
}

std::optional<std::string> ReadEnvelopeAttributeAt(int folder, const std::string& spool_file) {
  return ReadAttributeOf(OpenFileAt(folder, std::filesystem::path(spool_file).filename().string(), O_RDONLY),
                         spool_file);
}

CopyOutcome WriteEnvelopeCopyAt(int folder, const std::string& spool_file, const std::string& attribute) {
  try {
    const std::string copy_path = EnvelopeFileOf(spool_file);
    const std::string copy_name = EnvelopeFileOf(std::filesystem::path(spool_file).filename().string());
    std::optional<std::string> copy;
    try {
      copy = ReadAsEnvelope([&] { return ReadWholeFileAt(folder, copy_name, copy_path, kMaxEnvelopeFile); });
    } catch (const EnvelopeFileError&) {
      copy = std::string();  // a link, a FIFO, a huge file: replaced like a wrong copy
    }
    if (copy == attribute) return CopyOutcome::kInStep;
    if (!copy)
      return WriteNewFileAt(folder, copy_name, attribute, false) == 0 ? CopyOutcome::kWritten : CopyOutcome::kFailed;
    ReplaceFileAtomically(copy_path, attribute, Durability::kAtomicOnly);
    return CopyOutcome::kReplaced;
  } catch (const std::exception&) {
    return CopyOutcome::kFailed;
  }
}

}  // namespace corvane
