"""Simulated network cameras for the snav lab (runs inside snav-cam)."""
