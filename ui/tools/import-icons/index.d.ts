/** The drawing as the registry keeps it; throws with what is wrong with it. */
export declare function importDrawing(name: string, text: string): string;
