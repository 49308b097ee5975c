import { createContext, useContext } from "react";
import type { Services } from "./types";

export const ServicesContext = createContext<Services | null>(null);

export function useServices(): Services {
  const services = useContext(ServicesContext);
  if (!services) throw new Error("ServicesContext chưa được cung cấp");
  return services;
}
