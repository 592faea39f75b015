% Scoring the cameras, choosing one, and the explanation of a choice.

:- module(montavo_choice,
	[ evaluate_cameras/2,
	  find_best_camera/3,
	  find_best_camera/4,
	  explanation/5,
	  note_waits/3
	]).
:- use_module(montavo_base).

% ---------------------------------------------------------------------------
% Scoring and choice
% ---------------------------------------------------------------------------

%!	evaluate_cameras(+T, -Scores)
%
%	The (Camera, Score) pairs of the cameras that score above 0 at T.

evaluate_cameras(T, Scores) :-
	( test_mode([realtime]) -> update_virtual_cameras(T) ; true ),
	( test_mode([realtime, half_realtime]) -> generate_person_activity(T) ; true ),
	cache_last_output(T),
	update_model_state(T),
	set_virtual_camera_time(T),
	findall(C, camera(C), All),
	include(has_pictures(T), All, WithPictures),
	( \+ ( member(C, WithPictures), \+ is_empty_camera(C) ) -> Cameras = All
	; Cameras = WithPictures ),
	retractall(head_mean_cache(_, _, _, _, _, _)),
	retractall(speaker_tightest_cache(_, _)),
	assertz(scoring_step(T)),
	score_cameras(Cameras, T, [], Scores),
	retractall(scoring_step(_)),
	retractall(head_mean_cache(_, _, _, _, _, _)),
	retractall(speaker_tightest_cache(_, _)),
	( garbage_collector(T) -> true ; true ).
% The host says with camera_pictures(Camera, Begin, End) that a camera shows
% pictures from Begin up to End only; a camera without the fact always does. A
% virtual camera shows its parent's pictures.
has_pictures(T, C) :-
	camera(C, _, _, _, _, Parent, _),
	( camera_pictures(Parent, Begin, End) -> T >= Begin, T < End ; true ).
% Built from the last camera enumerated to the first.
score_cameras([], _, Scores, Scores).
score_cameras([C|Cs], T, Acc, Scores) :-
	( camera_score(T, C, Score) -> score_cameras(Cs, T, [(C, Score)|Acc], Scores)
	; score_cameras(Cs, T, Acc, Scores) ).
camera_score(T, C, Score) :-
	findall(V, add_camera_rule(_, T, C, V), Vs),
	Vs \== [],
	sum_list(Vs, Sum),
	findall(M, mult_camera_rule(_, T, C, M), Ms),
	sum_product(Ms, Product),
	Score is Sum * Product,
	Score > 0.

%!	find_best_camera(+T, +Scores, -Camera)
%
%	The camera with the highest score; a tie keeps the current camera or is drawn.

find_best_camera(T, Scores, Camera) :-
	find_best_camera(T, Scores, Camera, _).

%!	find_best_camera(?T, ?Scores, ?Camera, ?How)
%
%	How: best (one camera scores highest), kept (a tie that the current camera is
%	part of) or drawn(N) (drawn at random among N tied cameras).

find_best_camera(T, Scores, Camera, How) :-
	Scores \== [],
	findall(S, member((_, S), Scores), Ss),
	max_list(Ss, Best),
	findall(C, ( member((C, S1), Scores), S1 =:= Best ), Tied),
	( Tied = [Camera] -> How = best
	; last_output_optimized(T, Current), memberchk(Current, Tied) -> Camera = Current, How = kept
	; length(Tied, N), I is random(N), nth0(I, Tied, Camera), How = drawn(N) ).

% ---------------------------------------------------------------------------
% Explanation of a decision (asked for by the host with the fact explain_decisions)
% ---------------------------------------------------------------------------

%!	explanation(?T, ?Camera, ?How, ?Scores, ?Text)
%
%	One line: the chosen camera, the additive rule that gave it most, every rule's
%	value for it, how a tie was broken, and the candidates best first.

explanation(T, Camera, How, Scores, Text) :-
	findall(V-R, add_camera_rule(R, T, Camera, V), Adds0),
	sort(0, @>=, Adds0, Adds),
	( Adds = [_-Top|_] -> true ; Top = none ),
	findall(R-M, ( mult_camera_rule(R, T, Camera, M), M =\= 1 ), Mults),
	( memberchk((Camera, Score), Scores) -> true ; Score = 0 ),
	findall(S-C, member((C, S), Scores), Pairs0),
	sort(0, @>=, Pairs0, Pairs),
	with_output_to(string(Text),
		( format("~w: camera ~w chosen by ~w (", [T, Camera, Top]),
		explain_terms(Adds, ' + '),
		forall(member(R2-M2, Mults), format(" x ~w ~4f", [R2, M2])),
		format(" = ~4f, ~w); candidates:", [Score, How]),
		explain_candidates(Pairs, ' '),
		explain_waits )).
% Since the previous decision, what kept a cut from coming (each with the first
% and the last step it held): a voice not yet long enough to count, or a rule that
% vetoed a camera that would have won without it.
explain_waits :-
	findall(F-note(K, L, D), wait_note(K, F, L, D), Notes0),
	keysort(Notes0, Notes),
	findall(Text, ( member(F-note(K, L, D), Notes), wait_text(K, F, L, D, Text) ), Texts),
	( Texts == [] -> true
	; atomic_list_concat(Texts, '; ', All),
		format("; waited: ~w", [All]) ).
wait_text(voice(P, _), F, _, Length, Text) :-
	rule_configuration(s_min_utterance, _, Wait),
	( rule_configuration(s_utterance_alone, Alone) ->
		format(string(Text), "~w's voice from ~w not yet a turn at ~w ms (~w ms while another speaks, ~w ms alone)",
			[P, F, Length, Wait, Alone])
	; format(string(Text), "~w's voice from ~w not yet a turn at ~w ms (~w ms)", [P, F, Length, Wait]) ).
wait_text(held(c_anti_quick, C), F, L, _, Text) :-
	rule_configuration(c_anti_quick, Min, _),
	format(string(Text), "camera ~w held back from ~w to ~w by the minimum shot length (c_anti_quick, ~w ms)",
		[C, F, L, Min]).
wait_text(held(c_hold_in_silence, C), F, L, _, Text) :-
	rule_configuration(c_hold_in_silence, Hold),
	format(string(Text), "camera ~w held back from ~w to ~w while nobody spoke (c_hold_in_silence, ~w ms)",
		[C, F, L, Hold]).

%!	note_waits(+T, +Camera, +Scores)
%
%	Notes what kept a cut from coming at T (for explanation/5): the voices that do
%	not count yet, and the vetoes without which another camera would beat Camera.

note_waits(T, Camera, Scores) :-
	( test_mode([realtime]) ->
		known_until(T, Now),
		forall(( person(P), is_speaking(Now, P, D), B is Now - D, short_utterance(T, P, B) ),
			note_wait(voice(P, B), B, T, D))
	; true ),
	( memberchk((Camera, Score), Scores) -> true ; Score = 0 ),
	forall(( member(Rule, [c_anti_quick, c_hold_in_silence]), held_back(T, Camera, Score, Rule, Other) ),
		note_wait(held(Rule, Other), T, T, none)).
note_wait(Key, First, Last, Detail) :-
	( retract(wait_note(Key, First0, _, _)) -> true ; First0 = First ),
	assertz(wait_note(Key, First0, Last, Detail)).
% The camera with the best score above Score if Rule's factor were left out.
held_back(T, Camera, Score, Rule, Other) :-
	findall(W-C,
		( camera(C), C \== Camera,
		mult_camera_rule(Rule, T, C, M), M < 1,
		findall(V, add_camera_rule(_, T, C, V), Vs), Vs \== [],
		sum_list(Vs, Sum),
		findall(M1, ( mult_camera_rule(R, T, C, M1), R \== Rule ), Ms),
		sum_product(Ms, Product),
		W is Sum * Product,
		W > Score ),
		Better),
	max_member(_-Other, Better).
explain_terms([], _).
explain_terms([V-R|Rest], Separator) :-
	format("~w ~4f", [R, V]),
	forall(member(V1-R1, Rest), format("~w~w ~4f", [Separator, R1, V1])).
explain_candidates([], _).
explain_candidates([S-C|Rest], Separator) :-
	format("~w~w ~4f", [Separator, C, S]),
	explain_candidates(Rest, ', ').
