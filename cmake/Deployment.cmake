# Deployment settings and the protocol constants shared with the provider's
# service, turned into one generated header (generated/velmora_settings.h).
#
# Every key of config/deployment.env becomes the cache variable VELMORA_<KEY>
# with the file's value as its default (-DVELMORA_WEB_HOST=... overrides it).
# config/protocol.txt is not overridable: the service reads the same file.

set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
  ${CMAKE_SOURCE_DIR}/config/deployment.env ${CMAKE_SOURCE_DIR}/config/protocol.txt)

# KEY=VALUE lines, "#" comments; sets <prefix><KEY> in the caller's scope and
# the list of keys in <prefix>KEYS.
function(velmora_read_kv file prefix)
  file(STRINGS ${file} _lines ENCODING UTF-8)
  set(_keys "")
  foreach(l IN LISTS _lines)
    if(l MATCHES "^[ \t]*#" OR l MATCHES "^[ \t]*$")
      continue()
    endif()
    if(NOT l MATCHES "^([A-Z0-9_]+)=(.*)$")
      message(FATAL_ERROR "${file}: not a KEY=VALUE line: ${l}")
    endif()
    list(APPEND _keys ${CMAKE_MATCH_1})
    set(${prefix}${CMAKE_MATCH_1} "${CMAKE_MATCH_2}" PARENT_SCOPE)
  endforeach()
  set(${prefix}KEYS "${_keys}" PARENT_SCOPE)
endfunction()

# The settings go into C string literals: printable ASCII only, so nothing
# needs escaping and no byte of the host's locale sneaks in.
function(velmora_check_ascii name value)
  if(NOT value MATCHES "^[ -~]*$" OR value MATCHES "[\"\\\\]")
    message(FATAL_ERROR "${name}: only printable ASCII without quote or backslash is allowed")
  endif()
endfunction()

# Letter-pair code: every byte as two letters a..p, high nibble first.
function(velmora_letter_pairs out value)
  string(HEX "${value}" _hex)
  set(_digits 0 1 2 3 4 5 6 7 8 9 a b c d e f)
  set(_letters a b c d e f g h i j k l m n o p)
  set(_res "")
  string(LENGTH "${_hex}" _n)
  if(_n GREATER 0)
    math(EXPR _last "${_n} - 1")
    foreach(i RANGE 0 ${_last})
      string(SUBSTRING "${_hex}" ${i} 1 _d)
      list(FIND _digits "${_d}" _v)
      list(GET _letters ${_v} _l)
      string(APPEND _res "${_l}")
    endforeach()
  endif()
  set(${out} "${_res}" PARENT_SCOPE)
endfunction()

velmora_read_kv(${CMAKE_SOURCE_DIR}/config/deployment.env _dep_)
foreach(k IN LISTS _dep_KEYS)
  # A value nobody overrode follows the file when the file changes, so the
  # program and the lab (which reads the file) never disagree.
  if(DEFINED CACHE{VELMORA_${k}} AND (NOT DEFINED CACHE{_VELMORA_FILE_${k}}
     OR "$CACHE{VELMORA_${k}}" STREQUAL "$CACHE{_VELMORA_FILE_${k}}"))
    set_property(CACHE VELMORA_${k} PROPERTY VALUE "${_dep_${k}}")
  endif()
  set(VELMORA_${k} "${_dep_${k}}" CACHE STRING "Deployment setting ${k} (default from config/deployment.env)")
  set(_VELMORA_FILE_${k} "${_dep_${k}}" CACHE INTERNAL "")
  velmora_check_ascii(VELMORA_${k} "${VELMORA_${k}}")
endforeach()
mark_as_advanced(VELMORA_FTP_PASSWORD)
foreach(k FTP_USER FTP_PASSWORD)
  if(NOT VELMORA_${k} MATCHES "^[a-z][a-z][a-z]$")
    message(FATAL_ERROR "VELMORA_${k}: the FTP account's name and password are three lower-case letters")
  endif()
endforeach()
string(LENGTH "${VELMORA_QR_KEY}" _len)
if(NOT _len EQUAL 8)
  message(FATAL_ERROR "VELMORA_QR_KEY: the QR key is eight ASCII characters")
endif()

velmora_read_kv(${CMAKE_SOURCE_DIR}/config/protocol.txt _proto_)
string(LENGTH "${_proto_REPLY_KEY}" _len)
if(NOT _len EQUAL 20 OR NOT _proto_REPLY_KEY MATCHES "^[!-~]+$")
  message(FATAL_ERROR "config/protocol.txt: REPLY_KEY must be 20 printable ASCII characters")
endif()
if(NOT _proto_MASK_PATTERN MATCHES "^[0-9A-Fa-f]+$")
  message(FATAL_ERROR "config/protocol.txt: MASK_PATTERN must be hexadecimal")
endif()
string(LENGTH "${_proto_MASK_PATTERN}" _len)
if(NOT _len EQUAL 10)
  message(FATAL_ERROR "config/protocol.txt: MASK_PATTERN must be 5 bytes")
endif()
string(LENGTH "${_proto_SUBSTITUTES}" _len)
if(NOT _len EQUAL 3 OR _proto_SUBSTITUTES MATCHES "[A-Za-z0-9+/=;]" OR NOT _proto_SUBSTITUTES MATCHES "^[!-~]+$")
  message(FATAL_ERROR "config/protocol.txt: SUBSTITUTES must be 3 characters outside Base64 and \";\"")
endif()
string(LENGTH "${_proto_AUTH_TABLE}" _len)
if(NOT _len EQUAL 12 OR NOT _proto_AUTH_TABLE MATCHES "^[A-Z]+$")
  message(FATAL_ERROR "config/protocol.txt: AUTH_TABLE must be 12 upper-case letters")
endif()

# C initialisers of the protocol constants.
set(_mask_init "")
foreach(i 0 2 4 6 8)
  string(SUBSTRING "${_proto_MASK_PATTERN}" ${i} 2 _b)
  list(APPEND _mask_init "0x${_b}")
endforeach()
list(JOIN _mask_init ", " _mask_init)
set(_subst_init "")
foreach(i 0 1 2)
  string(SUBSTRING "${_proto_SUBSTITUTES}" ${i} 1 _c)
  if(_c STREQUAL "'")
    set(_c "\\'")
  endif()
  list(APPEND _subst_init "'${_c}'")
endforeach()
list(JOIN _subst_init ", " _subst_init)

velmora_letter_pairs(_enc_ipecho "${VELMORA_IPECHO_HOST}")
velmora_letter_pairs(_enc_ping "${VELMORA_PING_HOST}")
velmora_letter_pairs(_enc_probe_v4_1 "${VELMORA_ROUTE_PROBE_V4_1}")
velmora_letter_pairs(_enc_probe_v4_2 "${VELMORA_ROUTE_PROBE_V4_2}")
velmora_letter_pairs(_enc_probe_v6_1 "${VELMORA_ROUTE_PROBE_V6_1}")
velmora_letter_pairs(_enc_probe_v6_2 "${VELMORA_ROUTE_PROBE_V6_2}")
velmora_letter_pairs(_enc_report_url "http://${VELMORA_WEB_HOST}/app/trace_report.aspx")

file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/generated/velmora_settings.h @ONLY CONTENT [==[
#pragma once
// Generated by the build from config/deployment.env (and its cache settings)
// and config/protocol.txt. Do not edit; change the settings instead.
// The *Encoded texts are in the letter-pair code (DecodeLetterPairs).

namespace ZUMO::Settings {

inline constexpr char kWebHost[] = "@VELMORA_WEB_HOST@";
inline constexpr char kIpEchoHostEncoded[] = "@_enc_ipecho@";
inline constexpr char kPingHostEncoded[] = "@_enc_ping@";
inline constexpr char kTraceReportUrlEncoded[] = "@_enc_report_url@";
inline constexpr const char* kRouteProbeV4Encoded[2] = {"@_enc_probe_v4_1@", "@_enc_probe_v4_2@"};
inline constexpr const char* kRouteProbeV6Encoded[2] = {"@_enc_probe_v6_1@", "@_enc_probe_v6_2@"};

inline constexpr char kFtpHost[] = "@VELMORA_FTP_HOST@";
inline constexpr char kFtpUser[] = "@VELMORA_FTP_USER@";
// Never logged, shown or stored in the clear.
inline constexpr char kFtpPassword[] = "@VELMORA_FTP_PASSWORD@";
inline constexpr char kWhoisHost[] = "@VELMORA_WHOIS_HOST@";

inline constexpr const char* kTraceTargets[3] = {
    "@VELMORA_TRACE_TARGET_1@", "@VELMORA_TRACE_TARGET_2@", "@VELMORA_TRACE_TARGET_3@"};
// Provider IPv4, public IPv4, provider IPv6, public IPv6.
inline constexpr const char* kResolvers[4] = {"@VELMORA_RESOLVER_PROVIDER_V4@", "@VELMORA_RESOLVER_PUBLIC_V4@",
                                              "@VELMORA_RESOLVER_PROVIDER_V6@", "@VELMORA_RESOLVER_PUBLIC_V6@"};
inline constexpr char kQrKey[] = "@VELMORA_QR_KEY@";

// Shared with the provider's service (config/protocol.txt).
inline constexpr char kReplyKey[] = "@_proto_REPLY_KEY@";
inline constexpr unsigned char kMaskPattern[5] = {@_mask_init@};
// Written by the service in place of '=', '+' and '/', in this order.
inline constexpr char kSubstitutes[3] = {@_subst_init@};
// Auth-code letters of "0123456789.:", in this order.
inline constexpr char kAuthCodeChars[] = "0123456789.:";
inline constexpr char kAuthCodeTable[] = "@_proto_AUTH_TABLE@";

static_assert(sizeof(kReplyKey) == 21 && sizeof(kAuthCodeTable) == 13);

} // namespace ZUMO::Settings
]==])
