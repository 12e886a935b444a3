"""The repository's tests; importable from the root for the modules they share."""
