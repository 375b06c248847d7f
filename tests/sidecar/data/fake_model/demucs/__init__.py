# Stands in for the separation model in tests: same entry point, no weights.
