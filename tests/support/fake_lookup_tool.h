// A stand-in for corvane-lookup in unit tests: a shell script that answers 127.0.0.2 for
// the listed reversed addresses and 127.0.0.3 (not listed) for every other name.
#pragma once

#include <sys/stat.h>

#include <string>
#include <vector>

#include "support/temp_folder.h"

namespace corvane::testing {

inline std::string MakeFakeLookupTool(const std::filesystem::path& folder,
                                      const std::vector<std::string>& listed_ips,
                                      const std::string& extra = "") {
  std::string script = "#!/bin/sh\n" + extra + "echo \"Server:  127.0.0.1\"\necho \"Address:  127.0.0.1#53\"\n";
  script += "case \"$1\" in\n";
  for (const auto& ip : listed_ips) {
    std::string reversed;
    std::size_t end = ip.size();
    while (true) {
      std::size_t dot = ip.rfind('.', end - 1);
      std::size_t start = dot == std::string::npos ? 0 : dot + 1;
      if (!reversed.empty()) reversed += '.';
      reversed += ip.substr(start, end - start);
      if (dot == std::string::npos) break;
      end = dot;
    }
    script += "  " + reversed + ".bl.spamcop.net) echo \"Name:    $1\"; echo \"Address:  127.0.0.2\" ;;\n";
  }
  script += "  *) echo \"Address:  127.0.0.3\" ;;\nesac\n";
  std::filesystem::path path = folder / "fake-lookup";
  WriteFile(path, script);
  chmod(path.c_str(), 0755);
  return path.string();
}

}  // namespace corvane::testing
