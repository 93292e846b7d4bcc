#pragma once

// An AAC-like audio encoder for tests, "nb_test_late_aac", whose codec header
// is not ready for its first `ready_after` queries (setting), as a hardware
// or slow encoder may be. Its packets are a few fixed bytes.
void register_late_header_encoder_once();
