// Linux implementation; being written.
