/* The POSIX <regex.h> calls GoogleTest uses (regcomp, regexec, regfree), which mingw-w64 lacks,
   over the C++ library's POSIX extended grammar. With it the Windows test programs read their
   regular expressions as the Linux ones do, instead of GoogleTest's simple Windows dialect
   (no brackets, braces or alternation). REG_ICASE is honoured; REG_NEWLINE is not. */
#pragma once

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
  size_t re_nsub;
  void* compiled;
} regex_t;

typedef long regoff_t;
typedef struct {
  regoff_t rm_so;
  regoff_t rm_eo;
} regmatch_t;

#define REG_EXTENDED 1
#define REG_ICASE 2
#define REG_NEWLINE 4
#define REG_NOSUB 8

#define REG_NOMATCH 1
#define REG_BADPAT 2

int regcomp(regex_t* preg, const char* pattern, int cflags);
int regexec(const regex_t* preg, const char* string, size_t nmatch, regmatch_t pmatch[],
            int eflags);
void regfree(regex_t* preg);
size_t regerror(int errcode, const regex_t* preg, char* errbuf, size_t errbuf_size);

#ifdef __cplusplus
}
#endif
