"""What system tests and benchmarks share: a hub in a temporary root, real peers and simulators."""
