/* A host built outside the library's tree: the header from the include path its
 * build system gave it, the shared library by its soname. */
#include <stdio.h>

#include "zarvcomm.h"

int main(void) {
  uint32_t first = Zarvup_GetPackID();
  uint32_t second = Zarvup_GetPackID();
  if (first == 0 || second != first + 1) {
    fprintf(stderr, "consumer: packet IDs %u then %u, want a nonzero ID then the next\n", first, second);
    return 1;
  }
  printf("consumer: packet IDs %u, %u\n", first, second);
  return 0;
}
