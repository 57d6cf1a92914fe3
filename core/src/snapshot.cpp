/*
 * Sums over one snapshot's lists: the busiest disk and GPU, and network traffic received and sent
 * across every interface; an empty list gives 0.
 */
#include "snapshot.hpp"

namespace mardelion {

float Snapshot::max_disk_active() const {
  // Starting at 0, a negative reading never becomes the maximum.
  float m = 0;
  for (const auto& d : disks)
    if (d.active > m) m = d.active;
  return m;
}

double Snapshot::total_receive() const {
  double sum = 0;
  for (const auto& n : nets) sum += n.receive;
  return sum;
}

double Snapshot::total_send() const {
  double sum = 0;
  for (const auto& n : nets) sum += n.send;
  return sum;
}

float Snapshot::max_gpu_usage() const {
  float m = 0;
  for (const auto& g : gpus)
    if (g.usage > m) m = g.usage;
  return m;
}

}  // namespace mardelion
