# The account service a build signs in to. Packagers set these to the maker's values; the
# defaults are placeholders. They go into the build's information file (resources/Info.json.in).
set(VANTOREL_ACCOUNT_SERVICE_URL "https://account.vantorel.app" CACHE STRING
  "Account service base URL (an https origin without a path)")
set(VANTOREL_BOT_CHECK_HOST "challenges.cloudflare.com" CACHE STRING
  "Host of the bot-check service whose frames the security verification page may load")
set(VANTOREL_SESSION_TOKEN_PREFIX "vst" CACHE STRING "Fixed three-character prefix of session tokens")
set(VANTOREL_BROWSER_FLOW_ID_PREFIX "vbf" CACHE STRING "Fixed three-character prefix of browser flow ids")
set(VANTOREL_POLL_SECRET_PREFIX "vps" CACHE STRING "Fixed three-character prefix of browser poll secrets")

if(NOT VANTOREL_ACCOUNT_SERVICE_URL MATCHES "^https://[^/@?#]+/?$")
  message(FATAL_ERROR "VANTOREL_ACCOUNT_SERVICE_URL must be an https origin without a path")
endif()
foreach(prefix VANTOREL_SESSION_TOKEN_PREFIX VANTOREL_BROWSER_FLOW_ID_PREFIX VANTOREL_POLL_SECRET_PREFIX)
  if(NOT ${prefix} MATCHES "^[A-Za-z0-9_-][A-Za-z0-9_-][A-Za-z0-9_-]$")
    message(FATAL_ERROR "${prefix} must be three characters of A-Z, a-z, 0-9, '_' or '-'")
  endif()
endforeach()
