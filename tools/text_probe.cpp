// A test driver for checking the cluster iterator and span protection against reference
// implementations. Reads JSON Lines on standard input, each line one JSON string, and writes one
// JSON line per input line:
//
//   text_probe graphemes                      ["cluster", ...]
//   text_probe find url|email|winpath|unixpath  [[start, end], ...]  (byte offsets of every match)
//   text_probe protect urls,emails,paths      {"text": protected, "restored": restored}
//
// protect takes any non-empty comma-separated subset of the three settings. A line that is not
// a JSON string gives {"error": "..."} and the exit status 1 at the end. Output is flushed after
// every line, so a caller may hold the probe open and talk to it line by line. A failed write
// (a full device, a closed pipe) ends the probe at once with a message on standard error and
// the exit status 1: a caller must never take lost lines for a clean run.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>

#include "json/json.hpp"
#include "json/json_writer.hpp"
#include "text/graphemes.hpp"
#include "text/patterns.hpp"

namespace {

using namespace quarnelith;

constexpr const char* kUsage =
    "usage: text_probe graphemes\n"
    "       text_probe find url|email|winpath|unixpath\n"
    "       text_probe protect urls,emails,paths (any non-empty subset)\n";

std::optional<PatternKind> parse_kind(std::string_view name) {
  if (name == "url") return PatternKind::kUrl;
  if (name == "email") return PatternKind::kEmail;
  if (name == "winpath") return PatternKind::kWinPath;
  if (name == "unixpath") return PatternKind::kUnixPath;
  return std::nullopt;
}

std::optional<Protector> parse_settings(std::string_view list) {
  Protector protector;
  while (!list.empty()) {
    const size_t comma = list.find(',');
    const std::string_view name = list.substr(0, comma);
    if (name == "urls") {
      protector.protect_urls = true;
    } else if (name == "emails") {
      protector.protect_emails = true;
    } else if (name == "paths") {
      protector.protect_paths = true;
    } else {
      return std::nullopt;
    }
    list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
  }
  if (!protector.protect_urls && !protector.protect_emails && !protector.protect_paths) {
    return std::nullopt;
  }
  return protector;
}

std::optional<std::string> read_json_string(std::string_view line, std::string& error) {
  JsonReader reader(line);
  std::string text;
  if (auto r = reader.read_string(text, "a string"); !r) {
    error = r.error().text();
    return std::nullopt;
  }
  if (auto r = reader.end(); !r) {
    error = r.error().text();
    return std::nullopt;
  }
  return text;
}

void write_graphemes(std::string& out, std::string_view text) {
  out += '[';
  bool first = true;
  for (std::string_view cluster : GraphemeClusters(text)) {
    if (!first) out += ", ";
    first = false;
    append_json_string(out, cluster);
  }
  out += ']';
}

void write_matches(std::string& out, PatternKind kind, std::string_view text) {
  out += '[';
  bool first = true;
  for (const PatternMatch& m : find_all_matches(kind, text)) {
    if (!first) out += ", ";
    first = false;
    out += '[' + std::to_string(m.start) + ", " + std::to_string(m.end) + ']';
  }
  out += ']';
}

void write_protected(std::string& out, const Protector& settings, std::string_view text) {
  Protector protector = settings;  // a fresh one per line
  const std::string protected_text = protect_spans(protector, text);
  out += "{\"text\": ";
  append_json_string(out, protected_text);
  out += ", \"restored\": ";
  append_json_string(out, restore_spans(protector, protected_text));
  out += '}';
}

}  // namespace

int main(int argc, char** argv) {
  const std::string_view command = argc > 1 ? argv[1] : "";
  std::optional<PatternKind> kind;
  std::optional<Protector> settings;
  bool usable = false;
  if (command == "graphemes") {
    usable = argc == 2;
  } else if (command == "find" && argc == 3) {
    kind = parse_kind(argv[2]);
    usable = kind.has_value();
  } else if (command == "protect" && argc == 3) {
    settings = parse_settings(argv[2]);
    usable = settings.has_value();
  }
  if (!usable) {
    std::fputs(kUsage, stderr);
    return 2;
  }

  int status = 0;
  std::string line, out, error;
  while (std::getline(std::cin, line)) {
    out.clear();
    const std::optional<std::string> text = read_json_string(line, error);
    if (!text) {
      out = "{\"error\": ";
      append_json_string(out, error);
      out += '}';
      status = 1;
    } else if (kind) {
      write_matches(out, *kind, *text);
    } else if (settings) {
      write_protected(out, *settings, *text);
    } else {
      write_graphemes(out, *text);
    }
    out += '\n';
    if (std::fwrite(out.data(), 1, out.size(), stdout) != out.size() || std::fflush(stdout) != 0) {
      std::fprintf(stderr, "text_probe: cannot write standard output: %s\n", std::strerror(errno));
      return 1;
    }
  }
  return status;
}
