// Preloaded by the pack benchmark to tell what the save's syncs cost: every sync returns at once.
extern "C" {
int fsync(int) { return 0; }
int fdatasync(int) { return 0; }
}
