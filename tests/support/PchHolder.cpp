// Builds the test programs' precompiled header once; the programs reuse it.
