/*
 * Runs real child processes for the tests, nats-server among them, and wraps the libnats
 * connection a test consumes with. Starting a server picks its port, builds its arguments, spawns
 * it and then polls its log until it reports ready, so a true result means that clients can
 * connect. A child's pid is kept until waitpid has collected it, and its exit code is known only
 * from then on. The other helpers give tests a scratch folder, a free loopback port, a file's
 * contents and one member's text out of a JSON reply.
 */
#include "gate_peers.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

extern char** environ;

namespace gatetest {

bool Process::Start(const std::vector<std::string>& argv, const std::string& outFile,
                    const std::string& errFile) {
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // Appends, so that a restart with the same files keeps the output of the earlier run.
  posix_spawn_file_actions_addopen(&fa, 1, outFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  posix_spawn_file_actions_addopen(&fa, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  // Takes args[0] as a path and doesn't search PATH for it.
  const int rc = posix_spawn(&pid_, args[0], &fa, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) pid_ = -1;
  exitCode_ = -1;
  return rc == 0;
}

bool Process::Running() {
  if (pid_ <= 0) return false;
  int status = 0;
  // Collects the child without blocking. The pid is then forgotten, because the system may give it
  // to another process. An end by signal is recorded as 128 plus its number, so SIGTERM gives 143.
  if (waitpid(pid_, &status, WNOHANG) == pid_) {
    exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    pid_ = -1;
    return false;
  }
  return true;
}

void Process::Stop(int sig) {
  if (!Running()) return;
  kill(pid_, sig);
  int status = 0;
  // 300 rounds of 10 ms are the 3 s of grace before SIGKILL.
  for (int k = 0; k < 300; ++k) {
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      pid_ = -1;
      return;
    }
    usleep(10000);
  }
  kill(pid_, SIGKILL);
  waitpid(pid_, &status, 0);
  exitCode_ = 128 + SIGKILL;
  pid_ = -1;
}

TempDir::TempDir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "zarvgate-test-XXXXXX").string();
  // mkdtemp fills in the X characters in place. On failure path stays empty, which callers check
  // and the destructor respects.
  if (mkdtemp(tmpl.data())) path = tmpl;
}
TempDir::~TempDir() {
  std::error_code ec;
  if (!path.empty()) std::filesystem::remove_all(path, ec);
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

int FreePort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The port is still 0 here, so the system chooses one, and getsockname reads it back.
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  close(fd);
  return ntohs(a.sin_port);
}

bool NatsServer::Start(const std::string& dir, int port, int clusterPort, const std::string& routes,
                       const std::string& name) {
  port_ = port ? port : FreePort();
  const std::string store = dir + "/" + name;
  std::filesystem::create_directories(store);
  const std::string log = store + "/server.log";
  std::vector<std::string> argv = {ZARV_NATS_SERVER,
                                   "-a",
                                   "127.0.0.1",
                                   "-p",
                                   std::to_string(port_),
                                   "-js",
                                   "-sd",
                                   store,
                                   "-n",
                                   name,
                                   "-l",
                                   log};
  if (!user_.empty()) argv.insert(argv.end(), {"--user", user_, "--pass", password_});
  if (clusterPort) {
    argv.insert(argv.end(), {"--cluster_name", "zarvtest", "--cluster",
                             "nats://127.0.0.1:" + std::to_string(clusterPort), "--routes", routes});
  }
  // The log may hold the ready line of an earlier run, so the search starts behind what is there
  // now.
  const size_t before = ReadAll(log).size();
  if (!proc_.Start(argv, store + "/stdout", store + "/stderr")) return false;
  // Ready once it says so (a restart appends to the same log).
  return WaitUntil([&] { return ReadAll(log).find("Server is ready", before) != std::string::npos; }, 5000);
}

Client::Client(const std::string& urls) {
  natsOptions* o = nullptr;
  natsOptions_Create(&o);
  natsOptions_SetURL(o, urls.c_str());
  // -1 means reconnecting without limit, so a client outlives a server restart.
  natsOptions_SetMaxReconnect(o, -1);
  natsOptions_SetReconnectWait(o, 100);
  if (natsConnection_Connect(&nc_, o) != NATS_OK) nc_ = nullptr;
  natsOptions_Destroy(o);
}

Client::~Client() {
  if (nc_) natsConnection_Destroy(nc_);
}

std::string Client::Request(const std::string& subject, const std::string& body, int timeoutMs) {
  natsMsg* reply = nullptr;
  if (natsConnection_Request(&reply, nc_, subject.c_str(), body.data(), static_cast<int>(body.size()),
                             timeoutMs) != NATS_OK)
    return "";
  std::string out(natsMsg_GetData(reply), static_cast<size_t>(natsMsg_GetDataLength(reply)));
  natsMsg_Destroy(reply);
  return out;
}

std::string Member(const std::string& json, const std::string& name) {
  // With both quotes and the colon in the key, a longer name that merely ends in this one doesn't
  // match.
  const std::string key = "\"" + name + "\":";
  const size_t at = json.find(key);
  if (at == std::string::npos) return "";
  size_t p = at + key.size();
  if (p < json.size() && json[p] == '"') {
    const size_t end = json.find('"', p + 1);
    return json.substr(p + 1, end - p - 1);
  }
  size_t end = p;
  while (end < json.size() && json[end] != ',' && json[end] != '}' && json[end] != ']') ++end;
  return json.substr(p, end - p);
}

}  // namespace gatetest
