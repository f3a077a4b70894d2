/* Prints one line per argument: 1 when it is a public suffix (a name under
   which anyone may register a site of their own), else 0. */
#include <libpsl.h>
#include <stdio.h>

int main(int argc, char** argv) {
  /* The system's list when it is newer than the one built into the library. */
  const psl_ctx_t* psl = psl_latest(NULL);
  if (!psl) psl = psl_builtin();
  if (!psl) {
    fputs("no public suffix list available\n", stderr);
    return 2;
  }
  for (int i = 1; i < argc; ++i) printf("%d\n", psl_is_public_suffix2(psl, argv[i], PSL_TYPE_ANY) ? 1 : 0);
  return 0;
}
