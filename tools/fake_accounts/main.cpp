// olvane-fake-host: the scripted accounts host / game API server as a program,
// for whole-program runs.
//
//   olvane-fake-host [--tls CERT KEY] [--script FILE] [--log FILE]
//
// Prints the port it listens on (127.0.0.1) as one line on standard output,
// then serves until it gets SIGTERM or SIGINT.
// The script is a JSON array of answers:
//   {"method": "GET", "path": "/v1/session", "status": 200,
//    "json": {...} | "body": "text", "headers": [["name", "value"]],
//    "once": false, "chunked": false, "stall": "head" | <bytes>}
// An entry with "fallback": true answers what nothing else was scripted for.
// The log gets one JSON line per request: method, target, headers, body.
#include <signal.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>

#include <boost/json.hpp>

#include "tools/fake_accounts/fake_host.h"

namespace {

namespace json = boost::json;

olvane_fake::Reply reply_of(const json::object& entry) {
  olvane_fake::Reply reply;
  if (auto* status = entry.if_contains("status")) reply.status = static_cast<int>(status->to_number<std::int64_t>());
  if (auto* value = entry.if_contains("json")) {
    reply.body = json::serialize(*value);
  } else if (auto* body = entry.if_contains("body")) {
    reply.body = std::string(body->as_string());
    reply.content_type = "text/plain";
  } else {
    reply.content_type.clear();
  }
  if (auto* type = entry.if_contains("contentType")) reply.content_type = std::string(type->as_string());
  if (auto* headers = entry.if_contains("headers")) {
    for (const json::value& pair : headers->as_array()) {
      reply.with_header(std::string(pair.as_array().at(0).as_string()), std::string(pair.as_array().at(1).as_string()));
    }
  }
  if (auto* chunked = entry.if_contains("chunked")) reply.chunked = chunked->as_bool();
  if (auto* stall = entry.if_contains("stall")) {
    if (stall->is_string() && stall->as_string() == "head") {
      reply.stall_before_head = true;
    } else {
      reply.stall_after_bytes = static_cast<std::size_t>(stall->to_number<std::uint64_t>());
    }
  }
  return reply;
}

void load_script(olvane_fake::FakeHost& host, const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read the script " + path);
  std::stringstream text;
  text << in.rdbuf();
  const json::value entries = json::parse(text.str());
  for (const json::value& item : entries.as_array()) {
    const json::object& entry = item.as_object();
    olvane_fake::Reply reply = reply_of(entry);
    if (auto* fallback = entry.if_contains("fallback"); fallback && fallback->as_bool()) {
      host.set_fallback(std::move(reply));
      continue;
    }
    std::string method(entry.at("method").as_string());
    std::string target(entry.at("path").as_string());
    auto* once = entry.if_contains("once");
    if (once && once->as_bool()) {
      host.answer_once(std::move(method), std::move(target), std::move(reply));
    } else {
      host.answer(std::move(method), std::move(target), std::move(reply));
    }
  }
}

std::string log_line(const olvane_fake::RecordedRequest& request) {
  json::object line;
  line["method"] = request.method;
  line["target"] = request.target;
  json::array headers;
  for (const auto& [name, value] : request.headers) {
    json::array pair;
    pair.emplace_back(name);
    pair.emplace_back(value);
    headers.emplace_back(std::move(pair));
  }
  line["headers"] = std::move(headers);
  line["body"] = request.body;
  return json::serialize(line);
}

}  // namespace

int main(int argc, char** argv) {
  std::string script, log, cert, key;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--script" && i + 1 < argc) {
      script = argv[++i];
    } else if (arg == "--log" && i + 1 < argc) {
      log = argv[++i];
    } else if (arg == "--tls" && i + 2 < argc) {
      cert = argv[++i];
      key = argv[++i];
    } else {
      std::cerr << "usage: olvane-fake-host [--tls CERT KEY] [--script FILE] [--log FILE]\n";
      return 2;
    }
  }

  // SIGTERM and SIGINT are blocked in every thread and taken by sigwait below.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  try {
    std::unique_ptr<olvane_fake::FakeHost> host = cert.empty()
        ? std::make_unique<olvane_fake::FakeHost>()
        : std::make_unique<olvane_fake::FakeHost>(olvane_fake::TlsFiles{cert, key});
    if (!script.empty()) load_script(*host, script);
    std::ofstream log_file;
    std::mutex log_mutex;
    if (!log.empty()) {
      log_file.open(log, std::ios::binary | std::ios::app);
      if (!log_file) throw std::runtime_error("cannot write the log " + log);
      host->on_request([&](const olvane_fake::RecordedRequest& request) {
        std::lock_guard lock(log_mutex);
        log_file << log_line(request) << '\n' << std::flush;
      });
    }
    std::cout << host->port() << std::endl;

    int taken = 0;
    sigwait(&stop_signals, &taken);
    host->on_request(nullptr);
    host->stop();
  } catch (const std::exception& error) {
    std::cerr << "olvane-fake-host: " << error.what() << "\n";
    return 1;
  }
  return 0;
}
