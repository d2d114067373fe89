// Each way of writing code for one version of a library.
#include <curl/curl.h>
#include <openssl/opensslv.h>
#include <boost/asio.hpp>
#include <nlohmann/json.hpp>

namespace asio = boost::asio;

#if BOOST_VERSION == 107400
using Reactor = boost::asio::detail::reactor;
#endif
#if BOOST_ASIO_VERSION >= 101800
auto* reactor = &asio::use_service<asio::detail::reactor>(io);
#endif
nlohmann::detail::position_t position;
using nlohmann::json_abi_v3_11_2::detail::parse_error;
auto bytes = boost::beast::detail::base64::encoded_size(3);
boost::detail::atomic_count count(0);
#if LIBCURL_VERSION_NUM >= 0x075000
#endif
#if CURL_AT_LEAST_VERSION(7, 80, 0)
#endif
#if NLOHMANN_JSON_VERSION_MINOR > 10
#endif
#if OPENSSL_VERSION_NUMBER < 0x30000000L
#endif

// Our own names that only look alike.
namespace waiting_read_detail {}
std::string remote_control_detail;
const char* curl_text = LIBCURL_VERSION;
