// The AVX-512 kernel's sweep over portable vectors: 16 lanes, the masked
// gather done lane by lane. Not one of the engine's kernels; it lets the
// tests and the fuzzer hold that lane logic against the plain kernel on a CPU
// without AVX-512.
#include "engine/ripple_sweep.h"

namespace pondrel {

const TFastKernel kTwin16Kernel = FastKernel<16, TPortableGatherOps<16>>();

}  // namespace pondrel
