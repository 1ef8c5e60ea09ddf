// libcurl, loaded the first time an outbound HTTP request needs it.
//
// Most runs never make one (the game relay's HTTP targets and the avatar
// proxy are both optional), and linking libcurl would make every start-up
// load and relocate its whole dependency chain: TLS, LDAP, Kerberos, SSH,
// IDN, ... about thirty shared libraries and several megabytes of resident
// memory. So the service links none of it and looks the few entry points up
// at run time.
#pragma once

#include <curl/curl.h>

namespace cv::curl {

struct Library {
  CURL* (*easy_init)();
  CURLcode (*easy_setopt)(CURL*, CURLoption, ...);
  CURLcode (*easy_perform)(CURL*);
  CURLcode (*easy_getinfo)(CURL*, CURLINFO, ...);
  void (*easy_reset)(CURL*);
  void (*easy_cleanup)(CURL*);
  curl_slist* (*slist_append)(curl_slist*, const char*);
  void (*slist_free_all)(curl_slist*);
  CURLU* (*url)();
  CURLUcode (*url_set)(CURLU*, CURLUPart, const char*, unsigned int);
  CURLUcode (*url_get)(const CURLU*, CURLUPart, char**, unsigned int);
  void (*url_cleanup)(CURLU*);
  void (*free)(void*);
};

// The library, loaded and globally initialised once per process; null when
// it can't be loaded (said once on stderr). Safe from any thread.
const Library* library();

}  // namespace cv::curl
