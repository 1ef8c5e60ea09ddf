// libcurl, loaded the first time an outbound HTTP request needs it.
//
// Most runs never make one (the game relay's HTTP targets and the avatar
// proxy are both optional), and linking libcurl would make every start-up
// load and relocate its whole dependency chain: LDAP, Kerberos, SSH, IDN,
// ... about thirty shared libraries and several megabytes of resident
// memory. So the service links none of it and looks the few entry points up
// at run time, typed as curl.h declares them.
#pragma once

#include <curl/curl.h>

namespace cv::curl {

struct Library {
  decltype(&::curl_easy_init) easy_init;
  decltype(&::curl_easy_setopt) easy_setopt;
  decltype(&::curl_easy_perform) easy_perform;
  decltype(&::curl_easy_getinfo) easy_getinfo;
  decltype(&::curl_easy_reset) easy_reset;
  decltype(&::curl_easy_cleanup) easy_cleanup;
  decltype(&::curl_slist_append) slist_append;
  decltype(&::curl_slist_free_all) slist_free_all;
  decltype(&::curl_url) url;
  decltype(&::curl_url_set) url_set;
  decltype(&::curl_url_get) url_get;
  decltype(&::curl_url_cleanup) url_cleanup;
  decltype(&::curl_free) free;
};

// The library, loaded and globally initialised once per process; null when
// it can't be loaded (said once on stderr). Safe from any thread.
const Library* library();

}  // namespace cv::curl
