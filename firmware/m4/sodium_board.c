/* What libsodium's verify path calls of its library around it, for a board: a misuse stops
 * the device. */
#include "semihost.h"

void sodium_misuse(void);
void sodium_misuse(void)
{
  semihost_write("libsodium was misused: the device stops\n");
  semihost_exit(70);
}
