// qv-invoke: drives the command router without a window, for end-to-end
// tests and benchmarks. One JSON request per input line:
//   {"id": 1, "cmd": "pdf_open", "args": {"path": "a.pdf"}, "onEvent": true}
// Every request is dispatched at once; each answer prints one line:
//   {"id": 1, "ok": <answer>} | {"id": 1, "error": <record or text>}
//   {"id": 1, "bytes": <length>, "sha256": "<hex>"}   (raw answers)
//   {"id": 1, "event": <event>}                        (per-call channel)
//   {"event": <payload>, "name": "<event name>"}       (events to the whole front end)
// At end of input it waits for every pending answer and final job event.
// Options: --data-dir DIR, --cache-dir DIR, --bytes-dir DIR, and --sequential
// (each request waits for the previous answer before it is dispatched).

#include <openssl/evp.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "app/app_state.h"
#include "app/args.h"
#include "app/router.h"
#include "app/setup.h"
#include "base/json.h"

namespace {

std::mutex g_mu;
std::condition_variable g_cv;
size_t g_pending_answers = 0;
std::set<std::string> g_open_channels;              // request ids still awaiting a final event
std::map<uint64_t, std::string> g_search_channels;  // search id -> request id
std::filesystem::path g_bytes_dir;

void print_line(const qv::Json& line) {
  std::string text = qv::dump_json(line);
  std::lock_guard lock(g_mu);
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

std::string sha256_hex(const std::vector<uint8_t>& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &len, EVP_sha256(), nullptr);
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned i = 0; i < len; ++i) {
    out.push_back(hex[digest[i] >> 4]);
    out.push_back(hex[digest[i] & 15]);
  }
  return out;
}

std::string id_key(const qv::Json& id) { return qv::dump_json(id); }

void answered() {
  std::lock_guard lock(g_mu);
  --g_pending_answers;
  g_cv.notify_all();
}

void channel_closed(const std::string& key) {
  std::lock_guard lock(g_mu);
  g_open_channels.erase(key);
  g_cv.notify_all();
}

}  // namespace

int main(int argc, char** argv) {
  using qv::Json;
  qv::AppState app;
  app.paths.data_dir = qv::default_data_dir();
  app.paths.cache_dir = qv::default_cache_dir();
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (!ec) app.paths.resource_dir = exe.parent_path();

  std::vector<std::string> rest{argv[0]};
  bool sequential = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--data-dir" && i + 1 < argc) {
      app.paths.data_dir = std::filesystem::absolute(argv[++i]);
    } else if (a == "--cache-dir" && i + 1 < argc) {
      app.paths.cache_dir = std::filesystem::absolute(argv[++i]);
    } else if (a == "--sequential") {
      sequential = true;
    } else if (a == "--bytes-dir" && i + 1 < argc) {
      g_bytes_dir = argv[++i];
      std::filesystem::create_directories(g_bytes_dir, ec);
    } else {
      rest.push_back(a);
    }
  }

  app.shell.emit = [](const std::string& name, const Json& payload) {
    Json line = Json::object();
    line["event"] = payload;
    line["name"] = name;
    print_line(line);
  };
  app.shell.exit_app = [](int code) {
    Json line = Json::object();
    line["exit"] = code;
    print_line(line);
    std::fflush(stdout);
    ::_exit(code);
  };
  app.shell.print_window = []() -> std::expected<void, std::string> { return std::unexpected("no window to print"); };
  app.shell.present_main_window = [] {};

  if (auto ok = qv::setup_app(app, rest); !ok) {
    std::cerr << "Failed to setup app: error encountered during setup hook: " << ok.error().message << "\n";
    return 1;
  }

  std::string line;
  while (std::getline(std::cin, line)) {
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    auto request = qv::parse_json(line, qv::DuplicateKeys::marked);
    if (!request || !request->is_object()) {
      Json out = Json::object();
      out["error"] = request ? std::string("The request is not a JSON object.") : request.error();
      print_line(out);
      continue;
    }
    Json id = request->value("id", Json(nullptr));
    // A request naming one of its keys twice is refused, as a call naming an
    // argument twice is, and never dispatched.
    if (auto refused = qv::repeated_key_refusal(*request)) {
      Json out = Json::object();
      out["id"] = id;
      out["error"] = std::move(*refused);
      print_line(out);
      continue;
    }
    std::string key = id_key(id);
    std::string cmd = request->value("cmd", std::string());
    Json args = request->contains("args") ? (*request)["args"] : Json::object();
    bool wants_events = request->value("onEvent", false);
    if (wants_events && args.is_object()) args["onEvent"] = "__QV_CHANNEL__:" + key;

    qv::CallTransport transport;
    transport.resolve_json = [id, key, cmd, args](Json value) {
      if (cmd == "pdf_search_start" && value.is_number_unsigned()) {
        std::lock_guard lock(g_mu);
        g_search_channels[value.get<uint64_t>()] = key;
      }
      if (cmd == "pdf_search_cancel" && args.is_object() && args.contains("search") &&
          args["search"].is_number_unsigned()) {
        std::lock_guard lock(g_mu);
        if (auto it = g_search_channels.find(args["search"].get<uint64_t>()); it != g_search_channels.end()) {
          g_open_channels.erase(it->second);
        }
      }
      Json out = Json::object();
      out["id"] = id;
      out["ok"] = std::move(value);
      print_line(out);
      answered();
    };
    transport.resolve_bytes = [id, key](qv::SharedBytes bytes) {
      Json out = Json::object();
      out["id"] = id;
      out["bytes"] = bytes->size();
      out["sha256"] = sha256_hex(*bytes);
      if (!g_bytes_dir.empty()) {
        std::string name = key;
        for (char& c : name) {
          if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_') c = '_';
        }
        std::ofstream f(g_bytes_dir / (name + ".bin"), std::ios::binary);
        f.write(reinterpret_cast<const char*>(bytes->data()), static_cast<std::streamsize>(bytes->size()));
      }
      print_line(out);
      answered();
    };
    transport.reject = [id, key](Json value) {
      Json out = Json::object();
      out["id"] = id;
      out["error"] = std::move(value);
      print_line(out);
      channel_closed(key);  // a call that failed starts no job and sends no events
      answered();
    };
    transport.open_channel = [id, key](const Json& value) -> std::optional<qv::Channel> {
      if (!value.is_string() || value.get<std::string>() != "__QV_CHANNEL__:" + key) return std::nullopt;
      return qv::Channel{[id, key](const Json& event) {
        Json out = Json::object();
        out["id"] = id;
        out["event"] = event;
        print_line(out);
        std::string type = event.is_object() ? event.value("type", std::string()) : std::string();
        if (type == "done" || type == "failed" || type == "cancelled") channel_closed(key);
        return true;
      }};
    };
    {
      std::lock_guard lock(g_mu);
      ++g_pending_answers;
      if (wants_events) g_open_channels.insert(key);
    }
    auto call = std::make_shared<qv::Call>(cmd, std::move(args), std::move(transport), app);
    qv::dispatch_command(call);
    if (sequential) {
      std::unique_lock lock(g_mu);
      g_cv.wait(lock, [] { return g_pending_answers == 0; });
    }
  }

  std::unique_lock lock(g_mu);
  g_cv.wait(lock, [] { return g_pending_answers == 0 && g_open_channels.empty(); });
  std::fflush(nullptr);
  // As the window does: the engine thread may still be at work the calls
  // did not wait for (a file opened ahead, a prefetch), so leave without
  // running static destructors beneath it.
  ::_exit(0);
}
