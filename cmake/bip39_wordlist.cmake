# The BIP-39 English word list, compiled into the core library from the copy Debian ships with
# python3-mnemonic. Its SHA-256 is checked when the build is configured and again whenever the
# source is regenerated, so a changed or damaged list fails the build instead of producing
# recovery phrases that no other implementation accepts.
set(QRV_BIP39_WORDLIST /usr/lib/python3/dist-packages/mnemonic/wordlist/english.txt
    CACHE FILEPATH "BIP-39 English word list (from python3-mnemonic)")
set(QRV_BIP39_WORDLIST_SHA256 2f5eed53a4727b4bf8880d8f3f199efc90e58503646d9ff8eff3a2ed3b24dbda)

if(NOT CMAKE_SCRIPT_MODE_FILE)
  if(NOT EXISTS ${QRV_BIP39_WORDLIST})
    message(FATAL_ERROR "the BIP-39 word list ${QRV_BIP39_WORDLIST} is missing: run scripts/setup (it installs python3-mnemonic)")
  endif()
  file(SHA256 ${QRV_BIP39_WORDLIST} qrv_bip39_digest)
  if(NOT qrv_bip39_digest STREQUAL QRV_BIP39_WORDLIST_SHA256)
    message(FATAL_ERROR "the BIP-39 word list ${QRV_BIP39_WORDLIST} has SHA-256 ${qrv_bip39_digest}, expected ${QRV_BIP39_WORDLIST_SHA256}")
  endif()
  set(QRV_BIP39_WORDLIST_CPP ${CMAKE_BINARY_DIR}/generated/bip39_english.cpp)
  add_custom_command(OUTPUT ${QRV_BIP39_WORDLIST_CPP}
    COMMAND ${CMAKE_COMMAND} -DQRV_BIP39_WORDLIST=${QRV_BIP39_WORDLIST} -DOUT=${QRV_BIP39_WORDLIST_CPP}
            -P ${CMAKE_CURRENT_LIST_FILE}
    DEPENDS ${QRV_BIP39_WORDLIST} ${CMAKE_CURRENT_LIST_FILE}
    COMMENT "Embedding the BIP-39 English word list" VERBATIM)
  return()
endif()

# Script mode: check the list again and write the source.
file(SHA256 ${QRV_BIP39_WORDLIST} qrv_bip39_digest)
if(NOT qrv_bip39_digest STREQUAL QRV_BIP39_WORDLIST_SHA256)
  message(FATAL_ERROR "the BIP-39 word list ${QRV_BIP39_WORDLIST} has SHA-256 ${qrv_bip39_digest}, expected ${QRV_BIP39_WORDLIST_SHA256}")
endif()
file(STRINGS ${QRV_BIP39_WORDLIST} qrv_bip39_words)
list(LENGTH qrv_bip39_words qrv_bip39_count)
if(NOT qrv_bip39_count EQUAL 2048)
  message(FATAL_ERROR "the BIP-39 word list holds ${qrv_bip39_count} words, expected 2048")
endif()
set(body "")
foreach(word IN LISTS qrv_bip39_words)
  string(APPEND body "    \"${word}\",\n")
endforeach()
file(WRITE ${OUT}.tmp "// Generated from ${QRV_BIP39_WORDLIST} by cmake/bip39_wordlist.cmake; do not edit.
#include \"core/vaults/bip39_words.h\"

namespace corvane::vaults {

const std::array<std::string_view, 2048> kBip39EnglishWords = {
${body}};

}  // namespace corvane::vaults
")
file(RENAME ${OUT}.tmp ${OUT})
