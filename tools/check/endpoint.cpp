#include "tools/check/endpoint.hpp"

#include <fmt/core.h>
#include <openssl/x509_vfy.h>

#include <boost/json/object.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <stdexcept>

#include "tools/check/transfer.hpp"
#include "vision/client/api_error.hpp"
#include "vision/client/http/internal/api_response.hpp"
#include "vision/client/http/internal/endpoint.hpp"
#include "vision/client/http/internal/proxy.hpp"
#include "vision/client/messages_request.hpp"

namespace check {
namespace json = boost::json;
namespace {

constexpr const char* try_later = "try again later; if it persists, see the service's status page";

void refused_certificate(Checklist& list, const Transfer& transfer, const std::string& error) {
  const std::string text = "the certificate is not trusted: " + error;
  if (error.find("target host name") != error.npos) {
    return list.failure("tls", text, "use the host name that the certificate is for");
  }
  switch (transfer.number(CURLINFO_SSL_VERIFYRESULT)) {
    case X509_V_ERR_CERT_HAS_EXPIRED:
    case X509_V_ERR_CERT_NOT_YET_VALID: return list.failure("tls", text, "renew it, or correct this machine's clock");
    default:
      return list.failure("tls", text,
                          "install ca-certificates; for a gateway with a certificate of its own, pass its "
                          "authority with --ca-file (HttpOptions::ca_file)");
  }
}

// After a failed handshake libcurl tells no times, and of a time-out only its text
// tells what took so long.
bool failed_before_tls(CURLcode code, std::string_view error) {
  return code == CURLE_COULDNT_CONNECT || (code == CURLE_OPERATION_TIMEDOUT && error.find("SSL") == error.npos);
}

// A connection that did not come about, by the part that failed.
void no_connection(Checklist& list, const Endpoint& endpoint, const Transfer& transfer, CURLcode code) {
  const std::string error = transfer.error(code);
  const std::string& proxy = transfer.proxy_variable();
  const std::string correct_proxy = "correct " + proxy + ", or add " + endpoint.authority + " to no_proxy";
  if (!proxy.empty() && !vision::detail::http::proxy_fault(endpoint.is_tls).empty()) {
    return list.failure("proxy", error, "write it as http://user:password@host:port, the password percent-encoded");
  }
  switch (code) {
    case CURLE_COULDNT_RESOLVE_PROXY: return list.failure("proxy", error, correct_proxy);
    case CURLE_COULDNT_RESOLVE_HOST:
      return list.failure("dns", error, "correct the base URL, or this machine's name service (/etc/resolv.conf)");
    case CURLE_PEER_FAILED_VERIFICATION: return refused_certificate(list, transfer, error);
    case CURLE_SSL_CACERT_BADFILE:
      return list.failure("tls", error, "pass a readable PEM file with --ca-file (HttpOptions::ca_file)");
    case CURLE_SSL_CONNECT_ERROR:
      return list.failure("tls", error, "the endpoint must offer TLS 1.2 or newer; is it an https port?");
    default: break;
  }
  const bool is_tcp = failed_before_tls(code, error);
  if (!proxy.empty() && (is_tcp || transfer.number(CURLINFO_HTTP_CONNECTCODE) != 0)) {
    return list.failure("proxy", transfer.proxy() + ": " + error, correct_proxy);
  }
  list.failure(is_tcp ? "tcp" : "tls", error, "is the base URL right? does a firewall need an exception?");
}

// The library's request, as the token-counting endpoint takes it.
std::string counting_body(const std::string& model) {
  auto prefix = std::make_shared<const std::string>(vision::request_prefix(model));
  const vision::MessagesRequest request(model, std::move(prefix), smallest_picture(), "What is on this page?");
  json::value body = json::parse(request.body());
  body.as_object().erase("max_tokens");
  return json::serialize(body);
}

// Whether a 404 is about the model, and not about the address.
bool is_about_the_model(const std::string& body) {
  return body.find("not_found_error") != body.npos && body.find("model") != body.npos;
}

void refused(Checklist& list, const Endpoint& endpoint, const Transfer& transfer, const std::string& model) {
  const int status = static_cast<int>(transfer.number(CURLINFO_RESPONSE_CODE));
  vision::detail::http::RawResponse response;
  response.status = status;
  response.body = transfer.body();
  std::string error;
  try {
    vision::detail::http::throw_error_response(response, model, endpoint.key);
  } catch (const std::exception& refusal) {
    error = refusal.what();
  }
  constexpr int unauthorized = 401, forbidden = 403, not_found = 404, not_allowed = 405, too_many = 429, broken = 500,
                not_implemented = 501;
  if (status == unauthorized) return list.failure("key", model + ": " + error, "use a key that the endpoint accepts");
  if (status == forbidden) {
    return list.failure("key", model + ": " + error, "allow the key's workspace to use this model, or use another key");
  }
  if (status == not_allowed || status == not_implemented ||
      (status == not_found && !is_about_the_model(response.body))) {
    return list.warning(
        "model", model + ": not checked: the endpoint has no token counting (HTTP " + std::to_string(status) + ")",
        "--call asks each model once, which costs money");
  }
  if (status == too_many || status >= broken) {
    return list.warning("model", model + ": no answer now: " + error, try_later);
  }
  list.failure("model", model + ": " + error,
               "see the message; have the registry name a model that accepts the request");
}

}  // namespace

std::unique_ptr<Endpoint> make_endpoint(Checklist& list, const std::string& key, const vision::HttpOptions& options) {
  try {
    auto endpoint = std::make_unique<Endpoint>(key, options);
    if (endpoint->url.ends_with("/v1/v1/messages")) {
      list.warning("endpoint", endpoint->url, "leave out the /v1 at the end of the base URL");
    } else {
      list.ok("endpoint", endpoint->url);
    }
    return endpoint;
  } catch (const std::invalid_argument& error) {
    list.failure("endpoint", error.what(), "correct --base-url or ANTHROPIC_BASE_URL");
  }
  return nullptr;
}

bool check_connection(Checklist& list, const Endpoint& endpoint) {
  Transfer transfer(endpoint);
  const CURLcode code = transfer.connect();
  const double resolved = transfer.milliseconds(CURLINFO_NAMELOOKUP_TIME_T),
               connected = transfer.milliseconds(CURLINFO_CONNECT_TIME_T),
               encrypted = transfer.milliseconds(CURLINFO_APPCONNECT_TIME_T);
  const std::string peer = transfer.proxy_variable().empty() ? endpoint.authority : transfer.proxy();
  if (const std::string address = transfer.address(); !address.empty()) {
    list.ok("dns", fmt::format("{} is {} ({:.0f} ms)", peer, address, resolved));
  }
  if (connected > 0) list.ok("tcp", fmt::format("connected to {} ({:.0f} ms)", peer, connected - resolved));
  if (code != CURLE_OK) {
    no_connection(list, endpoint, transfer, code);
    return false;
  }
  list.ok("proxy", transfer.proxy_variable().empty() ? "none" : transfer.proxy_variable() + ": " + transfer.proxy());
  if (endpoint.is_tls) {
    list.ok("tls", fmt::format("trusted ({:.0f} ms)", encrypted - connected));
  } else {
    list.ok("tls", "not used: the endpoint is http");
  }
  return true;
}

std::optional<std::int64_t> check_model(Checklist& list, const Endpoint& endpoint, const std::string& model) {
  Transfer transfer(endpoint);
  const CURLcode code = transfer.post(endpoint.url + "/count_tokens", counting_body(model));
  constexpr long first_failure = 300;
  if (code != CURLE_OK) {
    list.failure("model", model + ": no answer: " + transfer.error(code),
                 "the server took the request and sent no answer: is this the right endpoint?");
    return std::nullopt;
  }
  if (transfer.number(CURLINFO_RESPONSE_CODE) >= first_failure) {
    refused(list, endpoint, transfer, model);
    return std::nullopt;
  }
  json::error_code error;
  const json::value answer = json::parse(transfer.body(), error);
  const auto* object = answer.if_object();
  const auto* tokens = object ? object->if_contains("input_tokens") : nullptr;
  if (!tokens || !tokens->is_int64()) {
    list.warning("model", model + ": the token-counting endpoint did not return a token count",
                 "--call asks each model once, which costs money");
    return std::nullopt;
  }
  constexpr std::int64_t of_the_picture = 1;
  const std::int64_t text_tokens = tokens->get_int64() - of_the_picture;
  list.ok("model", fmt::format("{} accepts the request, with {} tokens of text", model, text_tokens));
  return text_tokens;
}

vision::Bytes smallest_picture() {
  constexpr unsigned char png[] = {0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48,
                                   0x44, 0x52, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x00, 0x00, 0x00,
                                   0x00, 0x3a, 0x7e, 0x9b, 0x55, 0x00, 0x00, 0x00, 0x0a, 0x49, 0x44, 0x41, 0x54, 0x78,
                                   0xda, 0x63, 0xf8, 0x0f, 0x00, 0x01, 0x01, 0x01, 0x00, 0x1c, 0xb0, 0x8c, 0x99, 0x00,
                                   0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};
  return vision::Bytes(std::span<const unsigned char>(png));
}

}  // namespace check
