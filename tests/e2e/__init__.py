"""The Wine end-to-end tests, the robustness matrix and the toolkit's self-check."""
