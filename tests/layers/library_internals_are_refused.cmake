# The layering check, with the real tree's areas, refuses each use of a
# library's detail namespace and each branch on a library's version in
# tests/layers/refused/src/foundation/, and lets our own look-alike names be.
# Run: cmake -DSOURCE_DIR=<repo> -P library_internals_are_refused.cmake
include(${CMAKE_CURRENT_LIST_DIR}/check_refused_tree.cmake)
check_refused_tree("uses a library's internals")
set(file "src/foundation/internals.cpp")
foreach(expected
    "${file} branches on a library's version: #if BOOST_VERSION == 107400"
    "${file} names a library's detail namespace: using Reactor = boost::asio::detail::reactor"
    "${file} branches on a library's version: #if BOOST_ASIO_VERSION >= 101800"
    "${file} names a library's detail namespace: auto* reactor = &asio::use_service<asio::detail::reactor>(io)"
    "${file} names a library's detail namespace: nlohmann::detail::position_t position"
    "${file} names a library's detail namespace: using nlohmann::json_abi_v3_11_2::detail::parse_error"
    "${file} names a library's detail namespace: auto bytes = boost::beast::detail::base64::encoded_size(3)"
    "${file} names a library's detail namespace: boost::detail::atomic_count count(0)"
    "${file} branches on a library's version: #if LIBCURL_VERSION_NUM >= 0x075000"
    "${file} branches on a library's version: #if CURL_AT_LEAST_VERSION(7, 80, 0)"
    "${file} branches on a library's version: #if NLOHMANN_JSON_VERSION_MINOR > 10"
    "${file} branches on a library's version: #if OPENSSL_VERSION_NUMBER < 0x30000000L")
  string(FIND "${out}" "${expected}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "no line \"${expected}\" in:\n${out}")
  endif()
endforeach()
foreach(kept "waiting_read_detail" "remote_control_detail" "curl_text")
  string(FIND "${out}" "${kept}" at)
  if(NOT at EQUAL -1)
    message(FATAL_ERROR "\"${kept}\" refused:\n${out}")
  endif()
endforeach()
