/* The floor of a careful writer: what any program that must never leave a
 * file half-written has to do, in one process.
 *
 *   careful copy SOURCE TARGET
 *     copies SOURCE beside TARGET, syncs it, renames it over TARGET and
 *     syncs the directory.
 *   careful pair ROOT NEW-CONFIG NEW-AUTOEXEC
 *     the start-up pair of ROOT: CONFIG.SYS and AUTOEXEC.BAT are copied to
 *     CONFIG.BAK and AUTOEXEC.BAK, the new files to CONFIG.SYS and
 *     AUTOEXEC.BAT, each written beside and synced; the backups are renamed
 *     into place and the directory synced, then the new files, and the
 *     directory synced again.
 */
#define _GNU_SOURCE
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static void fail(const char* what) {
  perror(what);
  exit(1);
}

/* SOURCE copied to a new synced file; returns its name (beside target). */
static void stage(const char* source, const char* target, char* temp, size_t size) {
  snprintf(temp, size, "%s.new", target);
  int in = open(source, O_RDONLY | O_CLOEXEC);
  if (in < 0) fail(source);
  int out = open(temp, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (out < 0) fail(temp);
  char buffer[65536];
  ssize_t n;
  while ((n = read(in, buffer, sizeof buffer)) > 0)
    if (write(out, buffer, (size_t)n) != n) fail(temp);
  if (n < 0) fail(source);
  if (fsync(out) != 0) fail(temp);
  close(in);
  if (close(out) != 0) fail(temp);
}

static void put(const char* temp, const char* target) {
  if (rename(temp, target) != 0) fail(target);
}

static void sync_directory(const char* dir) {
  int fd = open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0 || fsync(fd) != 0) fail(dir);
  close(fd);
}

int main(int argc, char** argv) {
  char temps[4][4096], targets[4][4096];
  if (argc == 4 && strcmp(argv[1], "copy") == 0) {
    char dir[4096];
    snprintf(dir, sizeof dir, "%s", argv[3]);
    char* slash = strrchr(dir, '/');
    if (slash)
      *slash = 0;
    else
      strcpy(dir, ".");
    stage(argv[2], argv[3], temps[0], sizeof temps[0]);
    put(temps[0], argv[3]);
    sync_directory(dir);
    return 0;
  }
  if (argc == 5 && strcmp(argv[1], "pair") == 0) {
    const char* root = argv[2];
    const char* names[4][2] = {{"CONFIG.SYS", "CONFIG.BAK"},
                               {"AUTOEXEC.BAT", "AUTOEXEC.BAK"},
                               {argv[3], "CONFIG.SYS"},
                               {argv[4], "AUTOEXEC.BAT"}};
    for (int i = 0; i < 4; ++i) {
      char source[4096];
      if (i < 2)
        snprintf(source, sizeof source, "%s/%s", root, names[i][0]);
      else
        snprintf(source, sizeof source, "%s", names[i][0]);
      snprintf(targets[i], sizeof targets[i], "%s/%s", root, names[i][1]);
      stage(source, targets[i], temps[i], sizeof temps[i]);
    }
    put(temps[0], targets[0]);
    put(temps[1], targets[1]);
    sync_directory(root);
    put(temps[2], targets[2]);
    put(temps[3], targets[3]);
    sync_directory(root);
    return 0;
  }
  fprintf(stderr, "usage: careful copy SOURCE TARGET | careful pair ROOT CONFIG AUTOEXEC\n");
  return 2;
}
