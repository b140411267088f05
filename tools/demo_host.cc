// A minimal host: starts the worker, opens a PDF, renders its first page, prints the replies and
// writes the page as a PNG file. Usage: pdf-worker-demo WORKER PDF OUTPUT.png [SCALE]
#include <spawn.h>
#include <spng.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern char** environ;

namespace {

bool read_exactly(int fd, char* data, std::size_t size) {
  while (size > 0) {
    ssize_t got = read(fd, data, size);
    if (got <= 0) return false;
    data += got;
    size -= static_cast<std::size_t>(got);
  }
  return true;
}

std::string read_reply(int fd) {
  std::string line;
  char c;
  while (read(fd, &c, 1) == 1 && c != '\n') line += c;
  return line;
}

void write_all(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    ssize_t put = write(fd, text.data() + done, text.size() - done);
    if (put <= 0) return;
    done += static_cast<std::size_t>(put);
  }
}

unsigned long long member(const std::string& reply, const char* key) {
  std::string needle = std::string("\"") + key + "\":";
  std::size_t at = reply.find(needle);
  return at == std::string::npos ? 0
                                 : std::strtoull(reply.c_str() + at + needle.size(), nullptr, 10);
}

bool write_png(const char* path, unsigned width, unsigned height,
               std::vector<unsigned char>& bgra) {
  for (std::size_t i = 0; i + 3 < bgra.size(); i += 4) std::swap(bgra[i], bgra[i + 2]);
  FILE* file = std::fopen(path, "wb");
  if (file == nullptr) return false;
  spng_ctx* ctx = spng_ctx_new(SPNG_CTX_ENCODER);
  spng_set_png_file(ctx, file);
  spng_ihdr ihdr{};
  ihdr.width = width;
  ihdr.height = height;
  ihdr.bit_depth = 8;
  ihdr.color_type = SPNG_COLOR_TYPE_TRUECOLOR_ALPHA;
  spng_set_ihdr(ctx, &ihdr);
  int error = spng_encode_image(ctx, bgra.data(), bgra.size(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE);
  spng_ctx_free(ctx);
  std::fclose(file);
  return error == 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s WORKER PDF OUTPUT.png [SCALE]\n", argv[0]);
    return 2;
  }
  const char* scale = argc > 4 ? argv[4] : "1.0";
  int to_worker[2], from_worker[2];
  if (pipe(to_worker) != 0 || pipe(from_worker) != 0) return 1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, to_worker[0], 0);
  posix_spawn_file_actions_adddup2(&actions, from_worker[1], 1);
  posix_spawn_file_actions_addclose(&actions, to_worker[1]);
  posix_spawn_file_actions_addclose(&actions, from_worker[0]);
  pid_t pid;
  char* child_argv[] = {argv[1], nullptr};
  if (posix_spawn(&pid, argv[1], &actions, nullptr, child_argv, environ) != 0) {
    std::perror("cannot start the worker");
    return 1;
  }
  close(to_worker[0]);
  close(from_worker[1]);

  // The path goes into a JSON string: escape what JSON requires.
  std::string path;
  for (const char* p = argv[2]; *p != '\0'; ++p) {
    if (*p == '"' || *p == '\\') path += '\\';
    path += *p;
  }
  std::string open = "{\"cmd\":\"open\",\"path\":\"" + path + "\"}\n";
  std::string render = std::string("{\"cmd\":\"render\",\"page\":0,\"scale\":") + scale + "}\n";
  std::printf("> %s", open.c_str());
  write_all(to_worker[1], open);
  std::printf("< %s\n", read_reply(from_worker[0]).c_str());
  std::printf("> %s", render.c_str());
  write_all(to_worker[1], render);
  std::string reply = read_reply(from_worker[0]);
  std::printf("< %s\n", reply.c_str());

  int status = 0;
  std::vector<unsigned char> pixels(member(reply, "byte_len"));
  if (reply.rfind("{\"ok\":true", 0) == 0 &&
      read_exactly(from_worker[0], reinterpret_cast<char*>(pixels.data()), pixels.size())) {
    unsigned width = static_cast<unsigned>(member(reply, "width"));
    unsigned height = static_cast<unsigned>(member(reply, "height"));
    if (write_png(argv[3], width, height, pixels)) {
      std::printf("wrote %s (%u x %u pixels)\n", argv[3], width, height);
    } else {
      status = 1;
    }
  } else {
    status = 1;
  }
  write_all(to_worker[1], "{\"cmd\":\"quit\"}\n");
  close(to_worker[1]);
  int worker_status = 0;
  waitpid(pid, &worker_status, 0);
  std::printf("worker exited with status %d\n",
              WIFEXITED(worker_status) ? WEXITSTATUS(worker_status) : -1);
  return status;
}
