/* Runs two commands in turn, A B A B ..., and prints the medians of their
 * wall times, the median of the ratios A/B pair by pair with the middle half
 * of those ratios, and the medians of the peak resident memory of the
 * largest process of each side.
 *
 *   pairs RUNS A-WORDS... -- B-WORDS...
 *
 * A side is words as the shell would split them, run without a shell: ";"
 * ends one command and starts the next of the same side, and NAME=VALUE
 * words in front of a command set its environment. Every command gets
 * /dev/null as its standard files. One warm-up run of each side first.
 *
 * Output (one line): medianA_ms medianB_ms ratio q1 q3 rssA_kB rssB_kB
 */
#define _GNU_SOURCE
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

struct side {
  char** words;
  int count;
};

static void run_command(char** words, int count) {
  int i = 0;
  while (i < count && strchr(words[i], '=') && words[i][0] != '=') putenv(words[i++]);
  if (i == count) _exit(0);
  char** argv = calloc((size_t)(count - i + 1), sizeof *argv);
  for (int j = i; j < count; ++j) argv[j - i] = words[j];
  int null = open("/dev/null", O_RDWR);
  dup2(null, 0);
  dup2(null, 1);
  dup2(null, 2);
  execvp(argv[0], argv);
  _exit(127);
}

/* Runs every command of the side in order; the wall time in nanoseconds and
 * the largest peak RSS (kB) of its processes. */
static double run_side(const struct side* s, long* rss) {
  struct timespec t0, t1;
  *rss = 0;
  clock_gettime(CLOCK_MONOTONIC, &t0);
  int start = 0;
  for (int i = 0; i <= s->count; ++i) {
    if (i < s->count && strcmp(s->words[i], ";") != 0) continue;
    if (i > start) {
      pid_t pid = fork();
      if (pid == 0) run_command(s->words + start, i - start);
      int status;
      struct rusage usage;
      if (pid > 0 && wait4(pid, &status, 0, &usage) == pid && usage.ru_maxrss > *rss)
        *rss = usage.ru_maxrss;
    }
    start = i + 1;
  }
  clock_gettime(CLOCK_MONOTONIC, &t1);
  return (double)(t1.tv_sec - t0.tv_sec) * 1e9 + (double)(t1.tv_nsec - t0.tv_nsec);
}

static int by_value(const void* a, const void* b) {
  double x = *(const double*)a, y = *(const double*)b;
  return x < y ? -1 : x > y;
}

/* The value at fraction f of the sorted values (0.5: the median). */
static double at(double* v, int n, double f) {
  qsort(v, (size_t)n, sizeof *v, by_value);
  int i = (int)(f * (n - 1) + 0.5);
  return v[i];
}

int main(int argc, char** argv) {
  if (argc < 4) {
    fprintf(stderr, "usage: pairs RUNS A-WORDS... -- B-WORDS...\n");
    return 2;
  }
  int runs = atoi(argv[1]);
  int split = 2;
  while (split < argc && strcmp(argv[split], "--") != 0) ++split;
  if (runs < 1 || split >= argc) {
    fprintf(stderr, "pairs: bad arguments\n");
    return 2;
  }
  struct side a = {argv + 2, split - 2}, b = {argv + split + 1, argc - split - 1};
  double *ta = calloc((size_t)runs, sizeof *ta), *tb = calloc((size_t)runs, sizeof *tb);
  double* ratio = calloc((size_t)runs, sizeof *ratio);
  double *ra = calloc((size_t)runs, sizeof *ra), *rb = calloc((size_t)runs, sizeof *rb);
  long rss;
  run_side(&a, &rss);
  run_side(&b, &rss);
  for (int i = 0; i < runs; ++i) {
    ta[i] = run_side(&a, &rss);
    ra[i] = (double)rss;
    tb[i] = run_side(&b, &rss);
    rb[i] = (double)rss;
    ratio[i] = ta[i] / tb[i];
  }
  double q1 = at(ratio, runs, 0.25), q3 = at(ratio, runs, 0.75), mr = at(ratio, runs, 0.5);
  printf("%.3f %.3f %.2f %.2f %.2f %.0f %.0f\n", at(ta, runs, 0.5) / 1e6, at(tb, runs, 0.5) / 1e6,
         mr, q1, q3, at(ra, runs, 0.5), at(rb, runs, 0.5));
  return 0;
}
