// nolq-backoffice: a small sample back office for the demo and the tests.
//
// Serves the two routes the tool calls, from a JSON data file:
//   POST /plugin-nolq/api.coder/query  token, code, type -> the code's record
//   POST /plugin-nolq/api.coder/batch  token, batch      -> the batch's rule and range
// Every reply is a reply envelope {"code": 1 | 0, "info": text, "data": object}.
//
// Usage: nolq-backoffice --data FILE [--port N] [--bench-lines N]
// Prints "listening on http://127.0.0.1:PORT" once it accepts connections.

#include <httplib.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>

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

}  // namespace

int main(int argc, char** argv) {
  std::string data_file;
  int port = 0;
  long long bench_lines = -1;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string flag = argv[i];
    if (flag == "--data") {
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

  httplib::Server server;
  server.Post("/plugin-nolq/api.coder/query",
              [&](const httplib::Request& req, httplib::Response& res) {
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
  int bound = port > 0 ? (server.bind_to_port("127.0.0.1", port) ? port : -1)
                       : server.bind_to_any_port("127.0.0.1");
  if (bound <= 0) {
    std::cerr << "cannot listen on 127.0.0.1:" << port << "\n";
    return 1;
  }
  std::printf("listening on http://127.0.0.1:%d\n", bound);
  std::fflush(stdout);
  return server.listen_after_bind() ? 0 : 1;
}
