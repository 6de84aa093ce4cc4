// The portable fast kernel: 16-byte vectors, which every x86-64 (SSE2) and
// every other target with vector registers runs.
#include "engine/ripple_sweep.h"

namespace pondrel {

const TFastKernel kVectorKernel = FastKernel<4, TPortableOps<4>>();

}  // namespace pondrel
