#include <cstdio>

int main() {
  std::puts("Mardelion : la fenêtre arrive avec une prochaine version ; la bibliothèque de collecte est construite.");
  return 0;
}
