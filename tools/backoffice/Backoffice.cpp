// nolq-backoffice: a small sample back office for the demo and the tests.
//
// Serves the two routes the tool calls, from a JSON data file:
//   POST /plugin-nolq/api.coder/query  token, code, type -> the code's record
//   POST /plugin-nolq/api.coder/batch  token, batch      -> the batch's rule and range
// Every reply is a reply envelope {"code": 1 | 0, "info": text, "data": object}.
//
// Usage: nolq-backoffice --data FILE [--port N] [--bench-lines N]
//          [--cert FILE --key FILE] [--auth USER:PASSWORD] [--head trickle | endless]
// Prints "listening on http://127.0.0.1:PORT" (https with --cert) once it
// accepts connections.
//
// For the tests of what a real web stack in front of a back office does:
//   --cert, --key  serve HTTPS with this certificate chain and key (PEM);
//   --auth         answer 401 unless the request carries these Basic credentials;
//   a path beginning "/moved" is answered 301 to the same path without it, one
//   beginning "/bad-gateway" with a web server's HTML 502 page;
//   --head trickle sends a status line and then one header byte every 2 s,
//   --head endless a header line that never ends (no HTTP library: raw TCP).

#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

namespace {

using nlohmann::json;

json Refuse(const std::string& info) {
  return json{{"code", 0}, {"info", info}, {"data", json::object()}};
}
json Grant(json data) { return json{{"code", 1}, {"info", "ok"}, {"data", std::move(data)}}; }

void Reply(httplib::Response& res, const json& envelope) {
  res.set_content(envelope.dump(), "application/json; charset=utf-8");
}

// A type-1 batch of n min lines with a template using all thirteen placeholders.
json BenchBatch(long long n) {
  return json{{"rule",
               {{"type", 1},
                {"max_mid", 10},
                {"mid_min", 100},
                {"sns_start", 1},
                {"sns_length", 10},
                {"min_length", 19},
                {"hex_length", 16},
                {"ver_length", 6},
                {"template",
                 "SN:{sns};MIN:{min};MID:{mid};MAX:{max};NUM:{number};ENC:{encode};NURL:{numurl};"
                 "EURL:{encurl};MURL:{midurl};XURL:{maxurl};VER:{minver}/{midver}/{maxver};"
                 "PLANT:HZ-03;LINE:B7;SPEC:250g;LOT:2026-12"}}},
              {"range",
               {{"max", {{"range_start", 9000}, {"range_number", n / 1000 + 1}}},
                {"mid", {{"range_start", 800000}, {"range_number", n / 100 + 1}}},
                {"min", {{"range_start", 100000000000LL}, {"range_number", n}}}}}};
}

std::string Base64(const std::string& in) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (size_t i = 0; i < in.size(); i += 3) {
    const size_t n = std::min<size_t>(3, in.size() - i);
    unsigned v = 0;
    for (size_t k = 0; k < 3; ++k) {
      v = v << 8 | (k < n ? static_cast<unsigned char>(in[i + k]) : 0);
    }
    for (size_t k = 0; k < 4; ++k) {
      out.push_back(k <= n ? kAlphabet[v >> (18 - 6 * k) & 0x3F] : '=');
    }
  }
  return out;
}

std::string HtmlPage(const std::string& title) {
  return "<html>\r\n<head><title>" + title + "</title></head>\r\n<body>\r\n<center><h1>" + title +
         "</h1></center>\r\n<hr><center>web server</center>\r\n</body>\r\n</html>\r\n";
}

// A reply head that never ends: after the status line, one header byte every
// 2 s (trickle) or header bytes as fast as they are taken (endless). Ends when
// the client goes.
int ServeBrokenHead(const std::string& mode, int port) {
  std::signal(SIGPIPE, SIG_IGN);
  int listener = socket(AF_INET, SOCK_STREAM, 0);
  int yes = 1;
  setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  socklen_t len = sizeof addr;
  if (bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      listen(listener, 16) != 0 ||
      getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    std::cerr << "cannot listen on 127.0.0.1:" << port << "\n";
    return 1;
  }
  std::printf("listening on http://127.0.0.1:%d\n", ntohs(addr.sin_port));
  std::fflush(stdout);
  for (;;) {
    int client = accept(listener, nullptr, nullptr);
    if (client < 0) {
      continue;
    }
    std::thread([client, mode] {
      char request[4096];
      (void)recv(client, request, sizeof request, 0);  // the request is not read further
      std::string head = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nX-Head: ";
      bool open = send(client, head.data(), head.size(), MSG_NOSIGNAL) > 0;
      const std::string block(64 << 10, 'a');
      while (open) {
        if (mode == "trickle") {
          std::this_thread::sleep_for(std::chrono::seconds(2));
          open = send(client, "a", 1, MSG_NOSIGNAL) > 0;
        } else {
          open = send(client, block.data(), block.size(), MSG_NOSIGNAL) > 0;
        }
      }
      close(client);
    }).detach();
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::string data_file;
  int port = 0;
  long long bench_lines = -1;
  std::string cert, key, auth, head;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string flag = argv[i];
    if (flag == "--cert") {
      cert = argv[i + 1];
    } else if (flag == "--key") {
      key = argv[i + 1];
    } else if (flag == "--auth") {
      auth = argv[i + 1];
    } else if (flag == "--head") {
      head = argv[i + 1];
    } else if (flag == "--data") {
      data_file = argv[i + 1];
    } else if (flag == "--port") {
      port = std::atoi(argv[i + 1]);
    } else if (flag == "--bench-lines") {
      bench_lines = std::atoll(argv[i + 1]);
    } else {
      std::cerr << "unknown flag " << flag << "\n";
      return 2;
    }
  }
  if (head == "trickle" || head == "endless") {
    return ServeBrokenHead(head, port);
  }
  if (data_file.empty()) {
    std::cerr << "usage: nolq-backoffice --data FILE [--port N] [--bench-lines N]\n";
    return 2;
  }
  std::ifstream in(data_file);
  json db = json::parse(in, nullptr, false);
  if (db.is_discarded() || !db.is_object()) {
    std::cerr << "cannot read " << data_file << "\n";
    return 2;
  }
  if (bench_lines >= 0) {
    db["batches"]["bench"] = BenchBatch(bench_lines);
    db["batches"]["bench-10k"] = BenchBatch(10000);
  }
  const std::string token = db.value("token", "");

  std::unique_ptr<httplib::Server> tls_or_plain;
  if (!cert.empty()) {
    tls_or_plain = std::make_unique<httplib::SSLServer>(cert.c_str(), key.c_str());
    if (!tls_or_plain->is_valid()) {
      std::cerr << "cannot use " << cert << " and " << key << "\n";
      return 2;
    }
  } else {
    tls_or_plain = std::make_unique<httplib::Server>();
  }
  httplib::Server& server = *tls_or_plain;
  const std::string scheme = cert.empty() ? "http" : "https";
  int bound = 0;
  // Every answer comes from a route, after the request's body is read: an
  // answer before it, then the connection's close, would leave the body
  // unread and reset the connection, and a loaded client then meets the
  // reset before the answer (a web server reads the rest first).
  auto refused = [&](const httplib::Request& req, httplib::Response& res) {
    if (auth.empty() || req.get_header_value("Authorization") == "Basic " + Base64(auth)) {
      return false;
    }
    res.status = 401;
    res.set_header("WWW-Authenticate", "Basic realm=\"back office\"");
    res.set_content(HtmlPage("401 Authorization Required"), "text/html");
    return true;
  };
  server.Post(R"(/moved/.*)", [&](const httplib::Request& req, httplib::Response& res) {
    if (refused(req, res)) {
      return;
    }
    res.status = 301;
    res.set_header("Location", scheme + "://127.0.0.1:" + std::to_string(bound) +
                                   req.path.substr(std::string_view("/moved").size()));
    res.set_content(HtmlPage("301 Moved Permanently"), "text/html");
  });
  server.Post(R"(/bad-gateway/.*)", [&](const httplib::Request& req, httplib::Response& res) {
    if (refused(req, res)) {
      return;
    }
    res.status = 502;
    res.set_content(HtmlPage("502 Bad Gateway"), "text/html");
  });
  server.Post("/plugin-nolq/api.coder/query",
              [&](const httplib::Request& req, httplib::Response& res) {
                if (refused(req, res)) {
                  return;
                }
                if (req.get_param_value("token") != token) {
                  return Reply(res, Refuse("token无效"));
                }
                std::string code = req.get_param_value("code");
                std::string type = req.get_param_value("type");
                const json& codes = db["codes"];
                auto it = codes.find(code);
                if (it == codes.end() || it->value("level", "") != type) {
                  return Reply(res, Refuse("编码不存在: " + code));
                }
                Reply(res, Grant(*it));
              });
  server.Post("/plugin-nolq/api.coder/batch",
              [&](const httplib::Request& req, httplib::Response& res) {
                if (refused(req, res)) {
                  return;
                }
                if (req.get_param_value("token") != token) {
                  return Reply(res, Refuse("token无效"));
                }
                std::string batch = req.get_param_value("batch");
                const json& batches = db["batches"];
                auto it = batches.find(batch);
                if (it == batches.end()) {
                  return Reply(res, Refuse("批次不存在: " + batch));
                }
                Reply(res, Grant(*it));
              });

  // The library's default adds SO_REUSEPORT, which lets two servers share a
  // port without a word: a port in use must be refused.
  server.set_socket_options([](socket_t sock) {
    int yes = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
  bound = port > 0 ? (server.bind_to_port("127.0.0.1", port) ? port : -1)
                   : server.bind_to_any_port("127.0.0.1");
  if (bound <= 0) {
    std::cerr << "cannot listen on 127.0.0.1:" << port << "\n";
    return 1;
  }
  std::printf("listening on %s://127.0.0.1:%d\n", scheme.c_str(), bound);
  std::fflush(stdout);
  return server.listen_after_bind() ? 0 : 1;
}
