// libcurl, opened when the first request needs it rather than with the program: with the TLS and
// directory libraries it brings, loading it at start held the window back by some 20 ms
// (bench/RESULTS.md). The calls below are libcurl's own, under its names without the prefix; the
// first of them, from whichever thread, opens the library. Should it be missing, every handle
// comes back null and every call fails, which the callers report as they would any failure.
#pragma once

#include <curl/curl.h>

namespace kovrix::curl {

struct Library {
  CURL* (*easy_init)();
  CURLcode (*easy_setopt)(CURL*, CURLoption, ...);
  CURLcode (*easy_perform)(CURL*);
  CURLcode (*easy_getinfo)(CURL*, CURLINFO, ...);
  void (*easy_cleanup)(CURL*);
  const char* (*easy_strerror)(CURLcode);
  curl_slist* (*slist_append)(curl_slist*, const char*);
  void (*slist_free_all)(curl_slist*);
  CURLU* (*url)();
  CURLUcode (*url_set)(CURLU*, CURLUPart, const char*, unsigned int);
  CURLUcode (*url_get)(CURLU*, CURLUPart, char**, unsigned int);
  void (*url_cleanup)(CURLU*);
  void (*free)(void*);
};

// The opened and initialised library, or null when it could not be loaded (said once in the log).
const Library* library();

inline CURL* easy_init() { return library() ? library()->easy_init() : nullptr; }

// The value goes on as the caller gave it, as to libcurl's own variadic call.
template <typename T>
CURLcode easy_setopt(CURL* c, CURLoption option, T value) {
  return library() ? library()->easy_setopt(c, option, value) : CURLE_FAILED_INIT;
}

inline CURLcode easy_perform(CURL* c) { return library() ? library()->easy_perform(c) : CURLE_FAILED_INIT; }

template <typename T>
CURLcode easy_getinfo(CURL* c, CURLINFO info, T* out) {
  return library() ? library()->easy_getinfo(c, info, out) : CURLE_FAILED_INIT;
}

inline void easy_cleanup(CURL* c) {
  if (c && library()) library()->easy_cleanup(c);
}

inline const char* easy_strerror(CURLcode code) {
  return library() ? library()->easy_strerror(code) : "the HTTP library could not be loaded";
}

inline curl_slist* slist_append(curl_slist* list, const char* text) {
  return library() ? library()->slist_append(list, text) : nullptr;
}

inline void slist_free_all(curl_slist* list) {
  if (list && library()) library()->slist_free_all(list);
}

inline CURLU* url() { return library() ? library()->url() : nullptr; }

inline CURLUcode url_set(CURLU* u, CURLUPart part, const char* text, unsigned int flags) {
  return library() ? library()->url_set(u, part, text, flags) : CURLUE_OUT_OF_MEMORY;
}

inline CURLUcode url_get(CURLU* u, CURLUPart part, char** text, unsigned int flags) {
  return library() ? library()->url_get(u, part, text, flags) : CURLUE_OUT_OF_MEMORY;
}

inline void url_cleanup(CURLU* u) {
  if (u && library()) library()->url_cleanup(u);
}

inline void free(void* p) {
  if (p && library()) library()->free(p);
}

}  // namespace kovrix::curl
