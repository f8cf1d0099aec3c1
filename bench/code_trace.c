/* Runs a program under ptrace with a breakpoint at each of the given places
 * in its code and writes which of them it reaches, in the order it first
 * reaches them (each breakpoint is taken out once it has been hit).
 *
 *   code_trace OUT PLACES PROGRAM ARGS...
 *
 * PLACES holds link-time addresses of the program file's code, one
 * (hexadecimal) a line; OUT gets the reached ones in the same form. The
 * program gets /dev/null as its standard files. Children of the program are
 * not followed: it must not run its own code in a child. Exit status: 0
 * once the program has ended, 1 when it could not be run or traced.
 */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ptrace.h>
#include <sys/user.h>
#include <sys/wait.h>
#include <unistd.h>

struct place {
  uint64_t address; /* in the running process */
  unsigned char original;
  int set;
};

static int by_address(const void* a, const void* b) {
  uint64_t x = ((const struct place*)a)->address, y = ((const struct place*)b)->address;
  return x < y ? -1 : x > y;
}

/* The load address of the file PATH in process PID (its mapping at file
 * offset 0). */
static int load_address(pid_t pid, const char* path, uint64_t* base) {
  char name[64], line[PATH_MAX + 128];
  snprintf(name, sizeof name, "/proc/%d/maps", (int)pid);
  FILE* maps = fopen(name, "r");
  if (!maps) return -1;
  *base = UINT64_MAX;
  while (fgets(line, sizeof line, maps)) {
    unsigned long start, end, offset;
    int at = 0;
    if (sscanf(line, "%lx-%lx %*s %lx %*s %*s %n", &start, &end, &offset, &at) < 3 || at == 0)
      continue;
    char* file = line + at;
    file[strcspn(file, "\n")] = 0;
    if (strcmp(file, path) == 0 && offset == 0 && start < *base) *base = start;
  }
  fclose(maps);
  return *base == UINT64_MAX ? -1 : 0;
}

/* Writes one byte of the traced program's code. */
static int poke_byte(pid_t pid, uint64_t address, unsigned char byte, unsigned char* old) {
  uint64_t word_at = address & ~(uint64_t)7;
  errno = 0;
  long word = ptrace(PTRACE_PEEKTEXT, pid, (void*)word_at, 0);
  if (errno != 0) return -1;
  unsigned char* bytes = (unsigned char*)&word;
  if (old) *old = bytes[address - word_at];
  bytes[address - word_at] = byte;
  return ptrace(PTRACE_POKETEXT, pid, (void*)word_at, (void*)word) == 0 ? 0 : -1;
}

int main(int argc, char** argv) {
  if (argc < 4) {
    fprintf(stderr, "usage: code_trace OUT PLACES PROGRAM ARGS...\n");
    return 1;
  }
  char path[PATH_MAX];
  if (!realpath(argv[3], path)) {
    perror(argv[3]);
    return 1;
  }
  FILE* list = fopen(argv[2], "r");
  if (!list) {
    perror(argv[2]);
    return 1;
  }
  size_t count = 0, capacity = 1024;
  struct place* places = malloc(capacity * sizeof *places);
  unsigned long long address;
  while (places && fscanf(list, "%llx", &address) == 1) {
    if (count == capacity) places = realloc(places, (capacity *= 2) * sizeof *places);
    if (places) places[count++] = (struct place){address, 0, 0};
  }
  fclose(list);
  FILE* out = fopen(argv[1], "w");
  if (!places || !out) {
    perror(argv[1]);
    return 1;
  }
  pid_t pid = fork();
  if (pid == 0) {
    int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 1);
    dup2(null, 2);
    ptrace(PTRACE_TRACEME, 0, 0, 0);
    execv(path, argv + 3);
    _exit(127);
  }
  int status;
  uint64_t base;
  if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFSTOPPED(status) ||
      load_address(pid, path, &base) != 0) {
    fprintf(stderr, "code_trace: %s did not start\n", path);
    if (pid > 0) kill(pid, SIGKILL);
    return 1;
  }
  ptrace(PTRACE_SETOPTIONS, pid, 0, PTRACE_O_EXITKILL);
  for (size_t i = 0; i < count; ++i) places[i].address += base;
  qsort(places, count, sizeof *places, by_address);
  size_t unique = 0;
  for (size_t i = 0; i < count; ++i)
    if (unique == 0 || places[i].address != places[unique - 1].address)
      places[unique++] = places[i];
  count = unique;
  for (size_t i = 0; i < count; ++i)
    places[i].set = poke_byte(pid, places[i].address, 0xcc, &places[i].original) == 0;
  int signal = 0;
  for (;;) {
    if (ptrace(PTRACE_CONT, pid, 0, signal) != 0) break;
    if (waitpid(pid, &status, 0) != pid || WIFEXITED(status) || WIFSIGNALED(status)) break;
    signal = WSTOPSIG(status);
    if (signal != SIGTRAP) continue;
    struct user_regs_struct regs;
    if (ptrace(PTRACE_GETREGS, pid, 0, &regs) != 0) break;
    struct place key = {regs.rip - 1, 0, 0};
    struct place* hit = bsearch(&key, places, count, sizeof *places, by_address);
    if (!hit || !hit->set) continue;
    if (poke_byte(pid, hit->address, hit->original, NULL) != 0) break;
    hit->set = 0;
    regs.rip = hit->address;
    if (ptrace(PTRACE_SETREGS, pid, 0, &regs) != 0) break;
    signal = 0;
    fprintf(out, "%llx\n", (unsigned long long)(hit->address - base));
  }
  return fclose(out) == 0 ? 0 : 1;
}
