"""The benchmark's parts; bench/run is the command that runs them.

Modules: trees (generated inputs and their archives), runs (builds and runs under Wine, with
peak memory), stats (medians and spreads), report (printing and the results file), and one
module per section: phases, journal, startup, loader, variants, peer, calls, scale, cost."""
