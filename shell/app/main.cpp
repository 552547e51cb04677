// zelpa5: runs a Zelpa 5 application.
#include <cstdio>

int main(int argc, char** argv) {
  if (argc < 2) {
    std::puts("zelpa5: no application was named");
    return 0;
  }
  std::printf("zelpa5: cannot run %s yet\n", argv[1]);
  return 0;
}
