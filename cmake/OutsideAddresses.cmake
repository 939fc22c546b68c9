# Every outside address a build talks to, in one place. Packagers set these to the maker's
# values (README, "For packagers"); they go into the build's information file
# (resources/Info.json.in), which the program reads through BuildInfo. The defaults are
# placeholders, except the hosted AI service, which is empty: a build without it says so when
# asked for AI and sends nothing.
set(VANTOREL_HOSTED_AI_URL "" CACHE STRING
  "Hosted AI service base URL (https, its path ends in /v1); empty: the build has no hosted AI")
set(VANTOREL_ACCOUNT_SERVICE_URL "https://account.vantorel.app" CACHE STRING
  "Account service base URL (an https origin without a path)")
set(VANTOREL_BOT_CHECK_HOST "challenges.cloudflare.com" CACHE STRING
  "Host of the bot-check service whose frames the security verification page may load")
set(VANTOREL_USAGE_SERVICE_URL "https://api.vantorel.app/v1" CACHE STRING
  "Usage statistics service base URL (https); the reports go to <base>/product-usage")
set(VANTOREL_WEBSITE_URL "https://vantorel.app/" CACHE STRING
  "The maker's website (https, ending in /): About, privacy policy and download pages")
set(VANTOREL_UPDATE_FEED_URL "" CACHE STRING
  "Update feed URL (https); empty: updates/appcast.xml under the website")
set(VANTOREL_SESSION_TOKEN_PREFIX "vst" CACHE STRING "Fixed three-character prefix of session tokens")
set(VANTOREL_BROWSER_FLOW_ID_PREFIX "vbf" CACHE STRING "Fixed three-character prefix of browser flow ids")
set(VANTOREL_POLL_SECRET_PREFIX "vps" CACHE STRING "Fixed three-character prefix of browser poll secrets")

if(VANTOREL_UPDATE_FEED_URL STREQUAL "")
  set(VANTOREL_UPDATE_FEED_URL_EFFECTIVE "${VANTOREL_WEBSITE_URL}updates/appcast.xml")
else()
  set(VANTOREL_UPDATE_FEED_URL_EFFECTIVE "${VANTOREL_UPDATE_FEED_URL}")
endif()

if(NOT VANTOREL_HOSTED_AI_URL STREQUAL "" AND NOT VANTOREL_HOSTED_AI_URL MATCHES "^https://[^/@?#]+(/[^?#@]*)?$")
  message(FATAL_ERROR "VANTOREL_HOSTED_AI_URL must be empty or an https address")
endif()
if(NOT VANTOREL_ACCOUNT_SERVICE_URL MATCHES "^https://[^/@?#]+/?$")
  message(FATAL_ERROR "VANTOREL_ACCOUNT_SERVICE_URL must be an https origin without a path")
endif()
if(NOT VANTOREL_USAGE_SERVICE_URL MATCHES "^https://[^/@?#]+(/[^?#@]*)?$")
  message(FATAL_ERROR "VANTOREL_USAGE_SERVICE_URL must be an https address")
endif()
if(NOT VANTOREL_WEBSITE_URL MATCHES "^https://[^/@?#]+/([^?#@]*/)?$")
  message(FATAL_ERROR "VANTOREL_WEBSITE_URL must be an https address ending in /")
endif()
if(NOT VANTOREL_UPDATE_FEED_URL_EFFECTIVE MATCHES "^https://[^/@?#]+/[^?#@]*$")
  message(FATAL_ERROR "VANTOREL_UPDATE_FEED_URL must be an https address")
endif()
if(NOT VANTOREL_BOT_CHECK_HOST MATCHES "^[A-Za-z0-9.-]+$")
  message(FATAL_ERROR "VANTOREL_BOT_CHECK_HOST must be a host name")
endif()
foreach(prefix VANTOREL_SESSION_TOKEN_PREFIX VANTOREL_BROWSER_FLOW_ID_PREFIX VANTOREL_POLL_SECRET_PREFIX)
  if(NOT ${prefix} MATCHES "^[A-Za-z0-9_-][A-Za-z0-9_-][A-Za-z0-9_-]$")
    message(FATAL_ERROR "${prefix} must be three characters of A-Z, a-z, 0-9, '_' or '-'")
  endif()
endforeach()
