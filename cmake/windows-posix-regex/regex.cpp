#include "regex.h"

#include <cstring>
#include <regex>

extern "C" {

int regcomp(regex_t* preg, const char* pattern, int cflags) {
  auto flags = std::regex::extended;
  if ((cflags & REG_ICASE) != 0) flags |= std::regex::icase;
  try {
    auto* compiled = new std::regex(pattern, flags);
    preg->compiled = compiled;
    preg->re_nsub = compiled->mark_count();
    return 0;
  } catch (const std::regex_error&) {
    preg->compiled = nullptr;
    preg->re_nsub = 0;
    return REG_BADPAT;
  }
}

int regexec(const regex_t* preg, const char* string, size_t nmatch, regmatch_t pmatch[], int) {
  const auto* compiled = static_cast<const std::regex*>(preg->compiled);
  if (compiled == nullptr) return REG_BADPAT;
  std::cmatch match;
  if (!std::regex_search(string, match, *compiled)) return REG_NOMATCH;
  for (size_t i = 0; i < nmatch; ++i) {
    const bool matched = i < match.size() && match[i].matched;
    pmatch[i].rm_so = matched ? match.position(i) : -1;
    pmatch[i].rm_eo = matched ? match.position(i) + match.length(i) : -1;
  }
  return 0;
}

void regfree(regex_t* preg) {
  delete static_cast<std::regex*>(preg->compiled);
  preg->compiled = nullptr;
}

size_t regerror(int errcode, const regex_t*, char* errbuf, size_t errbuf_size) {
  const char* text = errcode == REG_NOMATCH ? "no match" : "invalid regular expression";
  if (errbuf != nullptr && errbuf_size > 0) {
    std::strncpy(errbuf, text, errbuf_size - 1);
    errbuf[errbuf_size - 1] = '\0';
  }
  return std::strlen(text) + 1;
}

}  // extern "C"
