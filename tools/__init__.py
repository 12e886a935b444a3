"""The repository's host-side tools; tools.wine runs and drives Windows programs under Wine."""
