/* The disk's limit for durable small files, the yardstick of the intake bench: THREADS
 * threads each make COUNT files in FOLDER, one after another, as a careful mail server
 * would: create, write 2 KB, fsync, rename to its final name, fsync the folder.
 *   durable_file_limit FOLDER THREADS COUNT   - prints files per second */
#include <fcntl.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

static const char* folder;
static int count;
static int folder_fd;
static char data[2048];

static void* Writer(void* arg) {
  long thread = (long)arg;
  char temp[4096], final_name[4096];
  for (int i = 0; i < count; ++i) {
    /* The process id keeps the names of runs in the same folder apart. */
    snprintf(temp, sizeof temp, "%s/p%d-t%ld-%d.tmp", folder, (int)getpid(), thread, i);
    snprintf(final_name, sizeof final_name, "%s/p%d-t%ld-%d.eml", folder, (int)getpid(), thread, i);
    int fd = open(temp, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0 || write(fd, data, sizeof data) != (ssize_t)sizeof data || fsync(fd) != 0 || close(fd) != 0 ||
        rename(temp, final_name) != 0 || fsync(folder_fd) != 0) {
      perror(temp);
      exit(1);
    }
  }
  return NULL;
}

int main(int argc, char** argv) {
  if (argc != 4) {
    fprintf(stderr, "usage: durable_file_limit FOLDER THREADS COUNT\n");
    return 2;
  }
  folder = argv[1];
  int threads = atoi(argv[2]);
  count = atoi(argv[3]);
  memset(data, 'x', sizeof data);
  folder_fd = open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder_fd < 0 || threads < 1 || threads > 1000 || count < 1) {
    fprintf(stderr, "durable_file_limit: bad folder or numbers\n");
    return 2;
  }
  pthread_t ids[1000];
  struct timespec start, end;
  clock_gettime(CLOCK_MONOTONIC, &start);
  for (long t = 0; t < threads; ++t) {
    if (pthread_create(&ids[t], NULL, Writer, (void*)t) != 0) {
      fprintf(stderr, "durable_file_limit: cannot start a writer\n");
      return 1;
    }
  }
  for (int t = 0; t < threads; ++t) pthread_join(ids[t], NULL);
  clock_gettime(CLOCK_MONOTONIC, &end);
  double seconds = (double)(end.tv_sec - start.tv_sec) + (double)(end.tv_nsec - start.tv_nsec) / 1e9;
  printf("%d files in %.3f s: %.0f files/s\n", threads * count, seconds, threads * count / seconds);
  return 0;
}
