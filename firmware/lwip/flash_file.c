/*
 * Keeps a device image store in one file: a record at offset 0 with the capacity, the active slot
 * and the image length, then two slots of `capacity` bytes each. flash_open checks or creates the
 * record, sizes the file and maps it read-only. flash_verify checks the active slot once and sets
 * the flags that flash_image requires. flash_write fills a slot through the descriptor, and
 * flash_activate syncs that data before it rewrites the record. flash_close unmaps the file and
 * closes it.
 */
#include "flash_file.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "webimg/webimg_check.h"

/* Slot 0 begins at this offset, so the record keeps a whole page to itself. */
#define RECORD_PAGE 4096u
static const char kMagic[8] = {'W', 'E', 'B', 'I', 'M', 'G', 'F', 'L'};

struct record {
  char magic[8];
  uint32_t capacity, active, length;
};

static int fsync_path(const char *path)
{
  const int fd = open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return -1;
  const int synced = fsync(fd);
  close(fd);
  return synced;
}

/* Formats the failing step, the path and errno's text into `error`; it must run before anything
   else can change errno. */
static int fail(char *error, size_t size, const char *what, const char *path)
{
  snprintf(error, size, "%s %s: %s", what, path, strerror(errno));
  return -1;
}

/* A new file's name reaches the disk with its folder. */
static int sync_folder(const char *path)
{
  char folder[4096];
  const char *slash = strrchr(path, '/');
  if (!slash) return fsync_path(".");
  /* "/a" gives length 1 and folder "/"; "d/f" gives "d"; a name with no slash syncs ".". */
  const size_t length = slash == path ? 1 : (size_t)(slash - path);
  if (length >= sizeof folder) return -1;
  memcpy(folder, path, length);
  folder[length] = '\0';
  return fsync_path(folder);
}

int flash_open(struct flash *flash, const char *path, uint32_t capacity, char *error,
               size_t error_size)
{
  memset(flash, 0, sizeof *flash);
  flash->fd = open(path, O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (flash->fd < 0) return fail(error, error_size, "cannot open the flash file", path);

  struct record record;
  const ssize_t got = pread(flash->fd, &record, sizeof record, 0);
  /* A short read or another tag falls to the branches below, which tell a new empty file (0 bytes
     read) from a foreign one. */
  if (got == (ssize_t)sizeof record && memcmp(record.magic, kMagic, sizeof kMagic) == 0) {
    if (record.capacity != capacity) {
      snprintf(error, error_size,
               "%s was made with slots of %u bytes; give --capacity %u, or another file", path,
               (unsigned)record.capacity, (unsigned)record.capacity);
      close(flash->fd);
      return -1;
    }
    /* Only the low bit is kept, so the value always indexes slot[0] or slot[1]. */
    flash->active = (uint8_t)(record.active & 1u);
    /* A stored length above the capacity counts as no image, so flash_verify then reports failure. */
    flash->length = record.length <= capacity ? record.length : 0;
  } else if (got != 0) {
    /* Some other file, perhaps the very image meant for an upgrade: never written over. */
    snprintf(error, error_size,
             "%s is not a flash file of this device; give the name of a new file, which the "
             "device makes",
             path);
    close(flash->fd);
    return -1;
  } else {
    memcpy(record.magic, kMagic, sizeof kMagic);
    record.capacity = capacity;
    record.active = 0;
    record.length = 0;
    if (pwrite(flash->fd, &record, sizeof record, 0) != (ssize_t)sizeof record ||
        fdatasync(flash->fd) != 0 || sync_folder(path) != 0)
      return fail(error, error_size, "cannot write the flash file", path);
  }
  flash->capacity = capacity;
  /* For capacity 65536 the file is 4096 + 131072 = 135168 bytes, and slot 1 starts at 69632. */
  flash->map_size = RECORD_PAGE + 2 * (size_t)capacity;
  if (ftruncate(flash->fd, (off_t)flash->map_size) != 0)
    return fail(error, error_size, "cannot size the flash file", path);
  void *map = mmap(NULL, flash->map_size, PROT_READ, MAP_SHARED, flash->fd, 0);
  if (map == MAP_FAILED) return fail(error, error_size, "cannot map the flash file", path);
  flash->map = map;
  flash->slot[0] = flash->map + RECORD_PAGE;
  flash->slot[1] = flash->map + RECORD_PAGE + capacity;
  return 0;
}

int flash_verify(struct flash *flash, const uint32_t *start, webimg_sha256_fn sha256)
{
  const uint8_t *image = flash->slot[flash->active];
  flash->verified =
      (uint8_t)(flash->length != 0 && webimg_check(image, flash->length, start).rule == WEBIMG_OK);
  /* tagged can be set only when verified is set. */
  flash->tagged = (uint8_t)(flash->verified &&
                            webimg_manifest_check(image, flash->length, NULL, sha256).verdict ==
                                WEBIMG_MANIFEST_OK);
  return flash->verified;
}

int flash_image(const struct flash *flash, const uint8_t **image, uint32_t *length)
{
  /* Nothing is served until flash_verify or flash_activate sets verified. */
  if (!flash->verified) return 0;
  *image = flash->slot[flash->active];
  *length = flash->length;
  return 1;
}

int flash_write(struct flash *flash, uint8_t slot, uint32_t offset, const uint8_t *bytes,
                uint32_t size)
{
  /* Checks capacity - offset rather than offset + size, so a large size cannot wrap; with capacity
     65536, offset 60000 and size 6000 are refused because 5536 < 6000. */
  if (slot > 1 || offset > flash->capacity || size > flash->capacity - offset) return -1;
  /* A write at offset 0 marks a new transfer; the HTTP port compares this counter to cut off any
     answer still reading the slot. */
  if (offset == 0) ++flash->generation[slot];
  const off_t at = (off_t)RECORD_PAGE + (off_t)slot * flash->capacity + offset;
  return pwrite(flash->fd, bytes, size, at) == (ssize_t)size ? 0 : -1;
}

int flash_activate(struct flash *flash, uint8_t slot, uint32_t length)
{
  /* The slot's bytes reach the disk before the record that names them. */
  if (fdatasync(flash->fd) != 0) return -1;
  struct record record;
  memcpy(record.magic, kMagic, sizeof kMagic);
  record.capacity = flash->capacity;
  record.active = slot;
  record.length = length;
  /* The record goes in one write at offset 0, after the slot data was synced. */
  if (pwrite(flash->fd, &record, sizeof record, 0) != (ssize_t)sizeof record) return -1;
  /* The record may be on the disk even if the sync below fails: from here the new slot is the
   * one to keep, and the next transfer must write the other. */
  flash->active = slot;
  flash->length = length;
  flash->verified = 1; /* the receiver checked it before it said complete */
  flash->tagged = 1;   /* and its manifest, when it holds one */
  return fdatasync(flash->fd);
}

void flash_close(struct flash *flash)
{
  if (flash->map) munmap(flash->map, flash->map_size);
  if (flash->fd >= 0) close(flash->fd);
  /* Clearing both fields makes a second flash_close do nothing. */
  flash->map = NULL;
  flash->fd = -1;
}
